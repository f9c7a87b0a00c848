#include "export/save_worker_win32.h"

#include <cstdlib>

SaveWorker g_save_worker;

// Strips given back, kept for the next copy: their pages have been touched
// already, and touching fresh pages is most of what a copy costs (under
// Wine, 12 of the 14 ms that 16 MiB take). At most kSpareStrips are kept;
// both threads take and give them, hence the lock.
static const uint32_t kSpareStrips = 32;
static SRWLOCK g_spare_lock = SRWLOCK_INIT;
static uint8_t* g_spare_strips[kSpareStrips];
static uint32_t g_spare_count;

// A strip of kSaveStripBytes from pages of its own, so that a large copy
// never fragments the heap, and each is small enough to find room anywhere.
static uint8_t* TakeStrip() {
  AcquireSRWLockExclusive(&g_spare_lock);
  uint8_t* strip = g_spare_count > 0 ? g_spare_strips[--g_spare_count] : nullptr;
  ReleaseSRWLockExclusive(&g_spare_lock);
  if (strip != nullptr) return strip;
  return static_cast<uint8_t*>(
      VirtualAlloc(nullptr, kSaveStripBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

static void GiveBackStrip(uint8_t* strip) {
  AcquireSRWLockExclusive(&g_spare_lock);
  if (g_spare_count < kSpareStrips) {
    g_spare_strips[g_spare_count++] = strip;
    strip = nullptr;
  }
  ReleaseSRWLockExclusive(&g_spare_lock);
  if (strip != nullptr) VirtualFree(strip, 0, MEM_RELEASE);
}

// The worker's first act: strips for a copy of up to 32 MiB (a 4096 x 4096
// canvas and more), touched here so that the first copy at a key is as
// quick as the later ones.
static void FillSpareStrips() {
  for (uint32_t i = 0; i < kSpareStrips; ++i) {
    uint8_t* strip = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, kSaveStripBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (strip == nullptr) return;
    for (size_t at = 0; at < kSaveStripBytes; at += 4096) strip[at] = 0;
    GiveBackStrip(strip);
  }
}

// Every strip kept for the next copy back to the system.
static void ReleaseSpareStrips() {
  AcquireSRWLockExclusive(&g_spare_lock);
  while (g_spare_count > 0) VirtualFree(g_spare_strips[--g_spare_count], 0, MEM_RELEASE);
  ReleaseSRWLockExclusive(&g_spare_lock);
}

SaveJob* MakeSaveJob(SaveJobKind kind, uint32_t width, uint32_t height) {
  if (PixelBytes(width, height) == 0) return nullptr;
  // A row is at most 65536 bytes, so a strip holds at least 16.
  const size_t stride = RowStride(width);
  const uint32_t strip_rows =
      kSaveStripBytes / stride > height ? height : static_cast<uint32_t>(kSaveStripBytes / stride);
  const uint32_t strip_count = (height + strip_rows - 1) / strip_rows;
  SaveJob* job = static_cast<SaveJob*>(std::calloc(1, sizeof(SaveJob)));
  if (job == nullptr) return nullptr;
  job->kind = kind;
  job->width = width;
  job->height = height;
  job->strip_rows = strip_rows;
  job->strips = static_cast<uint8_t**>(std::calloc(strip_count, sizeof(uint8_t*)));
  if (job->strips == nullptr) {
    std::free(job);
    return nullptr;
  }
  job->strip_count = strip_count;
  for (uint32_t k = 0; k < strip_count; ++k) {
    job->strips[k] = TakeStrip();
    if (job->strips[k] == nullptr) {
      FreeSaveJob(job);
      return nullptr;
    }
  }
  return job;
}

uint8_t* SaveJobRow(const SaveJob* job, uint32_t row) {
  return job->strips[row / job->strip_rows] +
         static_cast<size_t>(row % job->strip_rows) * RowStride(job->width);
}

void ReleaseSaveJobRows(SaveJob* job) {
  if (job->strips == nullptr) return;
  for (uint32_t k = 0; k < job->strip_count; ++k) {
    if (job->strips[k] != nullptr) GiveBackStrip(job->strips[k]);
  }
  std::free(job->strips);
  job->strips = nullptr;
  job->strip_count = 0;
}

void WaitForSaveJobCopy(const SaveJob* job) {
  if (job->copied != nullptr) WaitForSingleObject(job->copied, INFINITE);
}

void FreeSaveJob(SaveJob* job) {
  if (job == nullptr) return;
  if (job->free_work != nullptr) job->free_work(job->work);
  WaitForSaveJobCopy(job);  // no copying thread may still write its strips
  ReleaseSaveJobRows(job);
  if (job->copied != nullptr) CloseHandle(job->copied);
  std::free(job);
}

static void Append(SaveJob** list, SaveJob* job) {
  job->next = nullptr;
  while (*list != nullptr) list = &(*list)->next;
  *list = job;
}

static SaveJob* TakeFirst(SaveJob** list) {
  SaveJob* job = *list;
  if (job != nullptr) *list = job->next;
  return job;
}

// The message that tells of a finished job of `kind`.
static UINT DoneMessage(SaveJobKind kind) {
  if (kind == SaveJobPicture) return kPictureDoneMessage;
  if (kind == SaveJobClipboard) return kClipboardDoneMessage;
  return kSaveDoneMessage;
}

// The first job of the list that comes back through `message`.
static SaveJob* TakeFirstFor(SaveJob** list, UINT message) {
  while (*list != nullptr && DoneMessage((*list)->kind) != message) list = &(*list)->next;
  return TakeFirst(list);
}

// Runs the jobs in order; ends once told to stop with nothing left waiting.
static DWORD WINAPI RunSaveWorker(LPVOID) {
  FillSpareStrips();
  for (;;) {
    EnterCriticalSection(&g_save_worker.lock);
    SaveJob* job = TakeFirst(&g_save_worker.waiting);
    const bool stopping = g_save_worker.stopping;
    LeaveCriticalSection(&g_save_worker.lock);
    if (job == nullptr) {
      if (stopping) return 0;
      WaitForSingleObject(g_save_worker.wake, INFINITE);
      continue;
    }
    WaitForSaveJobCopy(job);
    job->written = job->run != nullptr ? job->run(job) : g_save_worker.writer(job);
    // The copy is done with: given back here, not on the UI thread.
    ReleaseSaveJobRows(job);
    EnterCriticalSection(&g_save_worker.lock);
    Append(&g_save_worker.finished, job);
    LeaveCriticalSection(&g_save_worker.lock);
    // Fails harmlessly once the window is gone: StopSaveWorker frees the job.
    PostMessageA(g_save_worker.window, DoneMessage(job->kind), 0, 0);
  }
}

bool StartSaveWorker(HWND window, SaveJobWriter writer) {
  if (g_save_worker.thread != nullptr) return true;
  HANDLE wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (wake == nullptr) return false;
  InitializeCriticalSection(&g_save_worker.lock);
  g_save_worker.wake = wake;
  g_save_worker.waiting = nullptr;
  g_save_worker.finished = nullptr;
  g_save_worker.stopping = false;
  g_save_worker.window = window;
  g_save_worker.writer = writer;
  HANDLE thread = CreateThread(nullptr, 0, RunSaveWorker, nullptr, 0, nullptr);
  if (thread == nullptr) {
    DeleteCriticalSection(&g_save_worker.lock);
    CloseHandle(wake);
    g_save_worker = {};
    return false;
  }
  g_save_worker.thread = thread;
  return true;
}

bool QueueSaveJob(SaveJob* job) {
  if (g_save_worker.thread == nullptr) return false;
  EnterCriticalSection(&g_save_worker.lock);
  Append(&g_save_worker.waiting, job);
  LeaveCriticalSection(&g_save_worker.lock);
  ++g_save_worker.outstanding[job->kind];
  SetEvent(g_save_worker.wake);
  return true;
}

static SaveJob* TakeFinished(UINT message) {
  if (g_save_worker.thread == nullptr) return nullptr;
  EnterCriticalSection(&g_save_worker.lock);
  SaveJob* job = TakeFirstFor(&g_save_worker.finished, message);
  LeaveCriticalSection(&g_save_worker.lock);
  if (job != nullptr) --g_save_worker.outstanding[job->kind];
  return job;
}

SaveJob* TakeFinishedSaveJob() { return TakeFinished(kSaveDoneMessage); }

SaveJob* TakeFinishedPictureJob() { return TakeFinished(kPictureDoneMessage); }

SaveJob* TakeFinishedClipboardJob() { return TakeFinished(kClipboardDoneMessage); }

unsigned OutstandingSaveJobs(SaveJobKind kind) { return g_save_worker.outstanding[kind]; }

void StopSaveWorker() {
  if (g_save_worker.thread == nullptr) return;
  EnterCriticalSection(&g_save_worker.lock);
  g_save_worker.stopping = true;
  LeaveCriticalSection(&g_save_worker.lock);
  SetEvent(g_save_worker.wake);
  WaitForSingleObject(g_save_worker.thread, INFINITE);
  CloseHandle(g_save_worker.thread);
  CloseHandle(g_save_worker.wake);
  DeleteCriticalSection(&g_save_worker.lock);
  while (SaveJob* job = TakeFirst(&g_save_worker.finished)) FreeSaveJob(job);
  ReleaseSpareStrips();
  g_save_worker = {};
}
