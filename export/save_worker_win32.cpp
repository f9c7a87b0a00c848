#include "export/save_worker_win32.h"

#include <cstdlib>

SaveWorker g_save_worker;

SaveJob* MakeSaveJob(SaveJobKind kind, uint32_t width, uint32_t height) {
  const size_t bytes = PixelBytes(width, height);
  if (bytes == 0) return nullptr;
  SaveJob* job = static_cast<SaveJob*>(std::calloc(1, sizeof(SaveJob)));
  if (job == nullptr) return nullptr;
  // Pages of their own: a large copy never fragments the heap.
  job->rows =
      static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (job->rows == nullptr) {
    std::free(job);
    return nullptr;
  }
  job->kind = kind;
  job->width = width;
  job->height = height;
  return job;
}

void FreeSaveJob(SaveJob* job) {
  if (job == nullptr) return;
  if (job->free_work != nullptr) job->free_work(job->work);
  if (job->rows != nullptr) VirtualFree(job->rows, 0, MEM_RELEASE);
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

// The first job of the list that is (or is not) a picture job.
static SaveJob* TakeFirstPicture(SaveJob** list, bool picture) {
  while (*list != nullptr && ((*list)->kind == SaveJobPicture) != picture) list = &(*list)->next;
  return TakeFirst(list);
}

static UINT DoneMessage(const SaveJob* job) {
  return job->kind == SaveJobPicture ? kPictureDoneMessage : kSaveDoneMessage;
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
    job->written = job->run != nullptr ? job->run(job) : g_save_worker.writer(job);
    // The copy is done with: given back here, not on the UI thread.
    VirtualFree(job->rows, 0, MEM_RELEASE);
    job->rows = nullptr;
    EnterCriticalSection(&g_save_worker.lock);
    Append(&g_save_worker.finished, job);
    LeaveCriticalSection(&g_save_worker.lock);
    // Fails harmlessly once the window is gone: StopSaveWorker frees the job.
    PostMessageA(g_save_worker.window, DoneMessage(job), 0, 0);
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

static SaveJob* TakeFinished(bool picture) {
  if (g_save_worker.thread == nullptr) return nullptr;
  EnterCriticalSection(&g_save_worker.lock);
  SaveJob* job = TakeFirstPicture(&g_save_worker.finished, picture);
  LeaveCriticalSection(&g_save_worker.lock);
  if (job != nullptr) --g_save_worker.outstanding[job->kind];
  return job;
}

SaveJob* TakeFinishedSaveJob() { return TakeFinished(false); }

SaveJob* TakeFinishedPictureJob() { return TakeFinished(true); }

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
