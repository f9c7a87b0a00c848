#include "export/recovery_win32.h"

#include <cstdlib>

#include "canvas/canvas_win32.h"
#include "common/modal_win32.h"
#include "common/status_win32.h"
#include "common/texts.h"
#include "common/view_win32.h"
#include "export/snapshot_name.h"
#include "export/snapshot_win32.h"
#include "plugins/ifpng/png_decode.h"

const char kRecoveryName[] = "_recovery.PNG";
const char kRecoveryBrokenName[] = "_recovery-broken.PNG";
const char kRecoveryLockName[] = "DravoRecovery-";

RecoveryState g_recovery;
RecoveryClockCall g_recovery_clock = GetTickCount;

static HWND g_recovery_window;
static HANDLE g_recovery_lock;  // null: none; INVALID_HANDLE_VALUE: another holds it
// While the end waits for the worker, finished writes start no new ones.
static bool g_ending;

// -- the writer the rules run ---------------------------------------------------

static bool StartWrite(void*) {
  SaveJob* job = CopyCanvasForSave(SaveJobRecovery, kRecoveryName);
  if (job == nullptr) return false;
  job->change = g_recovery.change;
  if (!QueueSaveJob(job)) {  // no worker: written here, its end told as the worker's is
    const bool written = WriteSaveJob(job);
    FreeSaveJob(job);
    PostMessageA(g_recovery_window, kRecoveryWrittenMessage, written ? 1 : 0, 0);
  }
  return true;
}

// Only ever with no recovery write running, so no job can put it back.
static void RemoveFile(void*) { DeleteFileA(kRecoveryName); }

static void ReportFailure(void*) { ShowStatus(g_recovery_window, "recovery failed."); }

static const RecoveryWriter kWriter = {StartWrite, RemoveFile, ReportFailure, nullptr};

// Sets the timer for what is due next. WM_TIMER comes only once no other
// message waits, so the copy is taken while the pen is idle, never in the
// way of a packet.
static void ScheduleRecovery() {
  uint32_t wake = 0;
  bool timed = false;
  const uint32_t now = g_recovery_clock();
  const RecoveryAction action = DecideRecovery(g_recovery, now, &wake, &timed);
  if (action == RecoveryIdle && !timed) return;
  UINT delay = USER_TIMER_MINIMUM;
  if (timed && wake - now > delay) delay = wake - now;
  SetTimer(g_recovery_window, kRecoveryTimer, delay, nullptr);
}

void NoteCanvasChange(CanvasChange change) {
  const uint32_t now = g_recovery_clock();
  switch (change) {
    case CanvasChangeStrokeSegment: NoteStrokeSegment(&g_recovery); return;
    case CanvasChangeCommand: NoteCommand(&g_recovery, now, kWriter); break;
    case CanvasChangeUndoRedo: NoteChangeMade(&g_recovery); break;
    case CanvasChangeStrokeEnd:
      if (!g_recovery.open) return;  // every packet without a button says so
      NoteStrokeEnd(&g_recovery);
      break;
  }
  ScheduleRecovery();
}

void RunRecoveryTimer(HWND window) {
  KillTimer(window, kRecoveryTimer);
  PollRecovery(&g_recovery, g_recovery_clock(), kWriter);
  ScheduleRecovery();
}

void FinishRecoveryWrite(HWND, bool written) {
  NoteWriteEnded(&g_recovery, written, g_recovery_clock(), kWriter);
  // The changes made meanwhile are written as soon as the thread is idle.
  if (!g_ending) ScheduleRecovery();
}

uint32_t CurrentCanvasChange() { return g_recovery.change; }

void NoteSnapshotInPlace(uint32_t change) {
  NoteSnapshotSaved(&g_recovery, change);
  if (g_ending) return;
  // Removed at once, before the caption tells of the snapshot; a write that
  // is due waits for the idle thread as always.
  uint32_t wake = 0;
  bool timed = false;
  if (DecideRecovery(g_recovery, g_recovery_clock(), &wake, &timed) == RecoveryRemove)
    PollRecovery(&g_recovery, g_recovery_clock(), kWriter);
  ScheduleRecovery();
}

// -- the start -------------------------------------------------------------------

static void* AllocateBlock(void*, size_t bytes) { return std::malloc(bytes); }
static void ReleaseBlock(void*, void* block) { std::free(block); }
static const PngAllocator kHeap = {AllocateBlock, ReleaseBlock, nullptr};

enum FoundFile : uint8_t { FoundPicture, FoundBroken, FoundUnreadable };

// The recovery file decoded: an 8-bit picture, as the program writes it.
// FoundUnreadable when it could not be read whole or memory ran out: then it
// is neither offered nor renamed.
static FoundFile DecodeRecoveryFile(PngPicture* picture) {
  HANDLE file = CreateFileA(kRecoveryName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FoundUnreadable;
  FoundFile found = FoundUnreadable;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) size.QuadPart = -1;
  if (size.QuadPart == 0) found = FoundBroken;
  if (found != FoundBroken && size.QuadPart > 0 && size.QuadPart < 0x80000000LL) {
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const void* view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (view != nullptr) {
      const PngResult result = DecodePng(static_cast<const uint8_t*>(view),
                                         static_cast<size_t>(size.QuadPart), &kHeap, picture);
      if (result == kPngOk && picture->bits == 8) {
        found = FoundPicture;
      } else {
        if (result == kPngOk) ReleasePngPicture(&kHeap, picture);  // not a canvas's picture
        if (result != kPngNoMemory && result != kPngTooLarge) found = FoundBroken;
      }
      UnmapViewOfFile(view);
    }
    if (mapping != nullptr) CloseHandle(mapping);
  }
  CloseHandle(file);
  return found;
}

// Never deleted: a broken file of that name already there is kept too, and
// this one takes the next free "_recovery-broken-N.PNG".
static void SetBrokenFileAside() {
  if (MoveFileExA(kRecoveryName, kRecoveryBrokenName, MOVEFILE_WRITE_THROUGH)) return;
  char name[MAX_PATH];
  for (int n = 1; n < 1000; ++n) {
    wsprintfA(name, "_recovery-broken-%d.PNG", n);
    if (MoveFileExA(kRecoveryName, name, MOVEFILE_WRITE_THROUGH)) return;
  }
}

static void CopyPictureInto(const PngPicture& picture, SaveJob* job) {
  const size_t stride = RowStride(picture.width);
  for (uint32_t row = 0; row < picture.height; ++row)
    CopyMemory(SaveJobRow(job, row), picture.pixels + row * stride, stride);
  for (int i = 0; i < kPaletteEntries; ++i) {
    job->palette[i] = {picture.colours[i * 4], picture.colours[i * 4 + 1],
                       picture.colours[i * 4 + 2], 0};
  }
}

// Yes: the canvas becomes the picture, refitted as after a paste.
static bool RestorePicture(HWND window, const PngPicture& picture) {
  if (!RecreateCanvas(static_cast<int32_t>(picture.width), static_cast<int32_t>(picture.height)))
    return false;
  CopyMemory(g_canvas.pixels, picture.pixels, PixelBytes(picture.width, picture.height));
  PaletteEntry* palette = CanvasPalette();
  for (int i = 0; i < kPaletteEntries; ++i) {
    palette[i] = {picture.colours[i * 4], picture.colours[i * 4 + 1], picture.colours[i * 4 + 2],
                  0};
  }
  LoadCanvasColours();
  FitView(window);
  InvalidateRect(window, nullptr, TRUE);
  return true;
}

// No: the picture becomes the next snapshot, named as Ctrl+S names it.
static bool KeepAsSnapshot(const PngPicture& picture, char* name) {
  SaveJob* job = MakeSaveJob(SaveJobSnapshot, picture.width, picture.height);
  if (job == nullptr) return false;
  CopyPictureInto(picture, job);
  NextSnapshotName(name);
  lstrcpynA(job->name, name, sizeof job->name);
  const bool written = WriteSaveJob(job);
  FreeSaveJob(job);
  return written;
}

static void OfferRecoveryFile(HWND window) {
  if (GetFileAttributesA(kRecoveryName) == INVALID_FILE_ATTRIBUTES) return;
  PngPicture picture = {};
  switch (DecodeRecoveryFile(&picture)) {
    case FoundBroken: SetBrokenFileAside(); return;
    case FoundUnreadable:
      // Kept as it is, and not written over by this run.
      g_recovery.enabled = false;
      ShowStatus(window, "recovery failed.");
      return;
    case FoundPicture: break;
  }
  const int answer = ShowMessageBox(window, kTextRecoveryOffer, "Dravo", MB_YESNO);
  if (answer == IDYES) {
    if (RestorePicture(window, picture)) {
      NoteRecovered(&g_recovery);
      ShowStatus(window, "recovered.");
    } else {
      g_recovery.enabled = false;
      ShowStatus(window, "recovery failed.");
    }
  } else {
    char name[kSnapshotNameBytes];
    if (KeepAsSnapshot(picture, name)) {
      DeleteFileA(kRecoveryName);
      char text[40];
      wsprintfA(text, "kept as %s.", name);
      ShowStatus(window, text);
    } else {
      g_recovery.enabled = false;
      ShowStatus(window, "save failed.");
    }
  }
  ReleasePngPicture(&kHeap, &picture);
}

// The lock: a named mutex for this working folder (its full path, in capitals
// as the file system ignores case), held while the program runs and let go
// by the system however the process ends. It leaves nothing in the folder
// and works in one that cannot be written.
static HANDLE TakeFolderLock() {
  char path[MAX_PATH];
  const DWORD length = GetFullPathNameA(".", sizeof path, path, nullptr);
  if (length == 0 || length >= sizeof path) return nullptr;
  CharUpperBuffA(path, length);
  // FNV-1a over the path: object names may not hold backslashes.
  uint64_t hash = 14695981039346656037ull;
  for (DWORD i = 0; i < length; ++i) {
    hash ^= static_cast<uint8_t>(path[i]);
    hash *= 1099511628211ull;
  }
  char name[64];
  wsprintfA(name, "%s%08lx%08lx", kRecoveryLockName, static_cast<unsigned long>(hash >> 32),
            static_cast<unsigned long>(hash & 0xFFFFFFFFu));
  HANDLE lock = CreateMutexA(nullptr, FALSE, name);
  if (lock != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(lock);
    return INVALID_HANDLE_VALUE;
  }
  return lock;
}

void StartRecoveryFile(HWND window) {
  g_recovery_window = window;
  g_recovery_lock = TakeFolderLock();
  if (g_recovery_lock == INVALID_HANDLE_VALUE) {
    StartRecovery(&g_recovery, false);
    ShowStatus(window, "recovery in use.");
    return;
  }
  // Without a lock (no name for the folder) the file is kept all the same.
  StartRecovery(&g_recovery, true);
  OfferRecoveryFile(window);
  g_canvas_change_listener = NoteCanvasChange;
}

// -- the end -----------------------------------------------------------------------

// Every job queued is finished and its outcome taken, so the rules know
// what is in place.
static void WaitForSaveJobs(HWND window) {
  for (;;) {
    ShowFinishedSaves(window);
    if (OutstandingSaveJobs(SaveJobSnapshot) == 0 && OutstandingSaveJobs(SaveJobRecovery) == 0)
      return;
    // Wakes at the worker's post; the time-out covers a window already gone.
    // A message the worker sends (EmptyClipboard tells the clipboard's owner,
    // this window, that its data goes) is handled here, or the worker would
    // wait for this thread as this thread waits for it.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_POSTMESSAGE | QS_SENDMESSAGE);
    MSG sent;
    PeekMessageA(&sent, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

void EndRecoveryFile(HWND window) {
  if (!g_recovery.enabled) return;
  g_ending = true;
  KillTimer(window, kRecoveryTimer);
  WaitForSaveJobs(window);
  // A write without the worker told its end by a message.
  MSG msg;
  while (PeekMessageA(&msg, window, kRecoveryWrittenMessage, kRecoveryWrittenMessage, PM_REMOVE))
    FinishRecoveryWrite(window, msg.wParam != 0);
  switch (DecideEnding(g_recovery)) {
    case EndingWrite: {
      SaveJob* job = CopyCanvasForSave(SaveJobRecovery, kRecoveryName);
      const bool written = job != nullptr && WriteSaveJob(job);
      FreeSaveJob(job);
      if (written) {
        g_recovery.file = true;
        g_recovery.written = g_recovery.change;
      }
      break;
    }
    case EndingRemove:
      RemoveFile(nullptr);
      g_recovery.file = false;
      break;
    case EndingKeep:
    case EndingLeave: break;
  }
  g_ending = false;
}

void ReleaseRecoveryLock() {
  g_canvas_change_listener = nullptr;
  if (g_recovery_lock != nullptr && g_recovery_lock != INVALID_HANDLE_VALUE)
    CloseHandle(g_recovery_lock);
  g_recovery_lock = nullptr;
}
