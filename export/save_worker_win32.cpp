#include "export/save_worker_win32.h"

#include <cstdlib>

SaveWorker g_save_worker;

// Strips come from pages of their own, so that a large copy never
// fragments the heap, and each is small enough to find room anywhere.
SaveJob* MakeSaveJob(SaveJobKind kind, uint32_t width, uint32_t height) {
  if (PixelBytes(width, height) == 0) return nullptr;
  const size_t stride = RowStride(width);
  const uint32_t strip_rows =
      kSaveStripBytes / stride > height ? height
      : kSaveStripBytes / stride > 0    ? static_cast<uint32_t>(kSaveStripBytes / stride)
                                        : 1;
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
    const uint32_t rows = k + 1 < strip_count ? strip_rows : height - k * strip_rows;
    job->strips[k] = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, stride * rows, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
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
    if (job->strips[k] != nullptr) VirtualFree(job->strips[k], 0, MEM_RELEASE);
  }
  std::free(job->strips);
  job->strips = nullptr;
  job->strip_count = 0;
}

void FreeSaveJob(SaveJob* job) {
  if (job == nullptr) return;
  ReleaseSaveJobRows(job);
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

// Runs the jobs in order; ends once told to stop with nothing left waiting.
static DWORD WINAPI RunSaveWorker(LPVOID) {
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
    job->written = g_save_worker.writer(job);
    // The copy is done with: given back here, not on the UI thread.
    ReleaseSaveJobRows(job);
    EnterCriticalSection(&g_save_worker.lock);
    Append(&g_save_worker.finished, job);
    LeaveCriticalSection(&g_save_worker.lock);
    // Fails harmlessly once the window is gone: StopSaveWorker frees the job.
    PostMessageA(g_save_worker.window, kSaveDoneMessage, 0, 0);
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

SaveJob* TakeFinishedSaveJob() {
  if (g_save_worker.thread == nullptr) return nullptr;
  EnterCriticalSection(&g_save_worker.lock);
  SaveJob* job = TakeFirst(&g_save_worker.finished);
  LeaveCriticalSection(&g_save_worker.lock);
  if (job != nullptr) --g_save_worker.outstanding[job->kind];
  return job;
}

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
  g_save_worker = {};
}
