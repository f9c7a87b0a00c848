#include "import/picture_win32.h"

#include <cstdlib>
#include <cstring>

#include "canvas/canvas_win32.h"
#include "canvas/history_win32.h"
#include "export/save_worker_win32.h"

TickCountCall g_wait_cursor_clock = GetTickCount;

WaitCursor StartWaitCursor() { return {g_wait_cursor_clock(), false, nullptr}; }

void TickWaitCursor(void* context) {
  WaitCursor* wait = static_cast<WaitCursor*>(context);
  if (wait->shown || g_wait_cursor_clock() - wait->start < kWaitCursorDelayMs) return;
  wait->previous = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  wait->shown = true;
}

void EndWaitCursor(WaitCursor* wait) {
  if (wait->shown) SetCursor(wait->previous);
  wait->shown = false;
}

uint8_t* AllocatePages(size_t size) {
  if (size == 0) return nullptr;
  return static_cast<uint8_t*>(
      VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void FreePages(uint8_t* pages) {
  if (pages != nullptr) VirtualFree(pages, 0, MEM_RELEASE);
}

PictureWork* MakePictureWork() {
  return static_cast<PictureWork*>(std::calloc(1, sizeof(PictureWork)));
}

// The inputs that may be as large as the picture, given back on the thread
// that decoded them.
static void FreePictureInputs(PictureWork* work) {
  FreePages(work->bytes);
  work->bytes = nullptr;
  if (work->header != nullptr) LocalFree(work->header);
  if (work->pixels != nullptr) LocalFree(work->pixels);
  work->header = nullptr;
  work->pixels = nullptr;
}

void FreePictureWork(PictureWork* work) {
  if (work == nullptr) return;
  FreePictureInputs(work);
  FreeMadeSurface(&work->surface);
  std::free(work->path);
  std::free(work);
}

// ---------------------------------------------------------------- cores

// The most threads one mapping uses, the calling one included.
static const uint32_t kMostThreads = MAXIMUM_WAIT_OBJECTS;

struct PartOnThread {
  void (*work)(void* job, uint32_t part);
  void* job;
  uint32_t part;
};

static DWORD WINAPI RunPartOnThread(LPVOID context) {
  const PartOnThread* p = static_cast<const PartOnThread*>(context);
  p->work(p->job, p->part);
  return 0;
}

// Parts 1 to parts - 1, each on a thread made for it (or here, when none
// can be made): for a run that finds the kept threads busy with another.
static void RunPartsOnNewThreads(void (*work)(void* job, uint32_t part), void* job,
                                 uint32_t parts) {
  PartOnThread items[kMostThreads];
  HANDLE threads[kMostThreads];
  DWORD started = 0;
  for (uint32_t part = 1; part < parts; ++part) {
    HANDLE thread = nullptr;
    if (part < kMostThreads) {
      items[part] = {work, job, part};
      thread = CreateThread(nullptr, 0, RunPartOnThread, &items[part], 0, nullptr);
    }
    if (thread != nullptr) {
      // Below the UI thread, so that a busy machine still serves the pen first.
      SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL);
      threads[started++] = thread;
    } else {
      work(job, part);
    }
  }
  if (started > 0) WaitForMultipleObjects(started, threads, TRUE, INFINITE);
  for (DWORD k = 0; k < started; ++k) CloseHandle(threads[k]);
}

// The threads of the runs, made by the first run that needs each and kept
// for the next ones: each waits for its start event, runs the part it was
// given and sets its done event. Making 14 threads costs about 10 ms under
// Wine, each time; a paste makes a dozen runs.
struct CoreHelper {
  HANDLE thread, start, done;
  PartOnThread item;
};
static CoreHelper g_helpers[kMostThreads];
static volatile LONG g_helpers_busy;  // a run is using them

static DWORD WINAPI RunHelper(LPVOID context) {
  CoreHelper* helper = static_cast<CoreHelper*>(context);
  for (;;) {
    WaitForSingleObject(helper->start, INFINITE);
    helper->item.work(helper->item.job, helper->item.part);
    SetEvent(helper->done);
  }
}

static bool MakeHelper(CoreHelper* helper) {
  helper->start = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  helper->done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (helper->start != nullptr && helper->done != nullptr) {
    helper->thread = CreateThread(nullptr, 0, RunHelper, helper, 0, nullptr);
  }
  if (helper->thread == nullptr) {
    if (helper->start != nullptr) CloseHandle(helper->start);
    if (helper->done != nullptr) CloseHandle(helper->done);
    *helper = {};
    return false;
  }
  // Below the UI thread, so that a busy machine still serves the pen first.
  SetThreadPriority(helper->thread, THREAD_PRIORITY_BELOW_NORMAL);
  return true;
}

void RunPartsOnCores(void (*work)(void* job, uint32_t part), void* job, uint32_t parts) {
  if (InterlockedExchange(&g_helpers_busy, 1) != 0) {
    RunPartsOnNewThreads(work, job, parts);
    if (parts > 0) work(job, 0);
    return;
  }
  HANDLE done[kMostThreads];
  DWORD waiting = 0;
  for (uint32_t part = 1; part < parts; ++part) {
    CoreHelper* helper = part < kMostThreads ? &g_helpers[part] : nullptr;
    if (helper != nullptr && (helper->thread != nullptr || MakeHelper(helper))) {
      helper->item = {work, job, part};
      SetEvent(helper->start);
      done[waiting++] = helper->done;
    } else {
      work(job, part);
    }
  }
  if (parts > 0) work(job, 0);
  if (waiting > 0) WaitForMultipleObjects(waiting, done, TRUE, INFINITE);
  InterlockedExchange(&g_helpers_busy, 0);
}

uint32_t CoreCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const uint32_t cores = info.dwNumberOfProcessors;
  return cores < 1 ? 1 : cores < kMostThreads ? cores : kMostThreads;
}

struct CoreCopy {
  uint8_t* to;
  const uint8_t* from;
  size_t size, part_bytes;
};

static void CopyPart(void* context, uint32_t part) {
  const CoreCopy* copy = static_cast<const CoreCopy*>(context);
  const size_t at = static_cast<size_t>(part) * copy->part_bytes;
  if (at >= copy->size) return;
  const size_t bytes = copy->size - at < copy->part_bytes ? copy->size - at : copy->part_bytes;
  std::memcpy(copy->to + at, copy->from + at, bytes);
}

void CopyOnCores(uint8_t* to, const uint8_t* from, size_t size) {
  // Parts of at least 8 MiB: below that a thread costs more than it saves.
  const size_t kLeastPartBytes = 8u << 20;
  uint32_t parts = CoreCount();
  if (size / kLeastPartBytes < parts) parts = static_cast<uint32_t>(size / kLeastPartBytes);
  if (parts < 1) parts = 1;
  CoreCopy copy = {to, from, size, (size + parts - 1) / parts};
  RunPartsOnCores(CopyPart, &copy, parts);
}

// ---------------------------------------------------------------- the job

bool DrawPictureRows(const DibLayout& layout, const uint8_t* rows, size_t row_bytes,
                     uint32_t canvas_width, PictureWork* work) {
  ReduceProgress progress = {nullptr, nullptr, RunPartsOnCores, CoreCount()};
  if (work->wait != nullptr) {
    progress = {TickWaitCursor, work->wait, nullptr, 0};
    TickWaitCursor(work->wait);  // decoding may have taken long already
  }
  DibPicture picture;
  bool drawn = PrepareDibPicture(layout, rows, row_bytes, &picture, &progress) == DibUsable;
  if (drawn) {
    drawn = MakeSurface(static_cast<int32_t>(canvas_width), static_cast<int32_t>(layout.height),
                        &work->surface);
  }
  if (drawn) {
    work->palette_set = layout.bits <= 8 ? layout.colours : kPaletteEntries;
    CopyDibPicture(&picture, work->palette, work->surface.pixels, canvas_width, &progress);
  }
  ReleaseDibPicture(&picture);
  work->drawn = drawn;
  return drawn;
}

bool PutPictureIntoCanvas(PictureWork* work) {
  // The history keeps the canvas that goes, once the new surface is adopted.
  if (!AdoptMadeSurface(&work->surface)) return false;
  std::memcpy(CanvasPalette(), work->palette, sizeof(PaletteEntry) * work->palette_set);
  return true;
}

static bool RunPictureJob(SaveJob* job) {
  PictureWork* work = static_cast<PictureWork*>(job->work);
  // The worker yields to the UI thread while it decodes, as its helpers do.
  HANDLE self = GetCurrentThread();
  const int priority = GetThreadPriority(self);
  SetThreadPriority(self, THREAD_PRIORITY_BELOW_NORMAL);
  work->verdict = work->decode(work);
  FreePictureInputs(work);
  SetThreadPriority(self, priority);
  return work->drawn;
}

static void FreeWorkOfJob(void* work) { FreePictureWork(static_cast<PictureWork*>(work)); }

// The picture in place of the canvas, if it was drawn, then its command's
// outcome.
static void FinishPicture(HWND window, PictureWork* work) {
  const bool placed = work->verdict == DibUsable && work->drawn && PutPictureIntoCanvas(work);
  work->finish(window, work, placed);
}

// ---------------------------------------------------------------- cursor

// The window's class cursor while picture jobs run: the cursor the system
// shows over the window as messages flow.
struct ClassWaitCursor {
  bool shown;
  HCURSOR previous;
};
static ClassWaitCursor g_class_wait;

static const UINT_PTR kWaitCursorTimer = 0x5730;
static const UINT_PTR kFinishRetryTimer = 0x5731;
// How soon finished pictures are looked at again while a stroke is drawn.
static const UINT kFinishRetryMs = 15;

static bool CursorOverWindow(HWND window) {
  POINT at;
  return GetCursorPos(&at) && WindowFromPoint(at) == window;
}

static void CALLBACK ShowClassWaitCursor(HWND window, UINT, UINT_PTR timer, DWORD) {
  KillTimer(window, timer);
  if (g_class_wait.shown || OutstandingSaveJobs(SaveJobPicture) == 0) return;
  HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
  g_class_wait.previous = reinterpret_cast<HCURSOR>(
      SetClassLongPtrW(window, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(wait)));
  g_class_wait.shown = true;
  if (CursorOverWindow(window)) SetCursor(wait);  // at once, not at the next move
}

static void EndClassWaitCursor(HWND window) {
  KillTimer(window, kWaitCursorTimer);
  if (!g_class_wait.shown) return;
  SetClassLongPtrW(window, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(g_class_wait.previous));
  g_class_wait.shown = false;
  if (CursorOverWindow(window)) SetCursor(g_class_wait.previous);
}

void QueuePictureJob(HWND window, PictureWork* work) {
  SaveJob* job = g_save_worker.thread != nullptr
                     ? static_cast<SaveJob*>(std::calloc(1, sizeof(SaveJob)))
                     : nullptr;
  if (job != nullptr) {
    job->kind = SaveJobPicture;
    job->run = RunPictureJob;
    job->work = work;
    job->free_work = FreeWorkOfJob;
    if (QueueSaveJob(job)) {
      SetTimer(window, kWaitCursorTimer, kWaitCursorDelayMs, ShowClassWaitCursor);
      return;
    }
    job->free_work = nullptr;
    FreeSaveJob(job);
  }
  // No worker: here and now, ticking the wait cursor as it goes.
  WaitCursor wait = StartWaitCursor();
  work->wait = &wait;
  work->verdict = work->decode(work);
  FreePictureInputs(work);
  EndWaitCursor(&wait);
  work->wait = nullptr;
  FinishPicture(window, work);
  FreePictureWork(work);
}

static bool g_finishing;  // a finish is showing its box: the next ones wait

static void CALLBACK RetryFinishPictureJobs(HWND window, UINT, UINT_PTR timer, DWORD) {
  KillTimer(window, timer);
  FinishPictureJobs(window);
}

void FinishPictureJobs(HWND window) {
  // A stroke being drawn stays one step, before the new canvas.
  if (g_finishing || g_history.stroke_open) {
    SetTimer(window, kFinishRetryTimer, kFinishRetryMs, RetryFinishPictureJobs);
    return;
  }
  g_finishing = true;
  while (SaveJob* job = TakeFinishedPictureJob()) {
    if (OutstandingSaveJobs(SaveJobPicture) == 0) EndClassWaitCursor(window);
    FinishPicture(window, static_cast<PictureWork*>(job->work));
    FreeSaveJob(job);
    if (g_history.stroke_open) {
      SetTimer(window, kFinishRetryTimer, kFinishRetryMs, RetryFinishPictureJobs);
      break;
    }
  }
  g_finishing = false;
}
