#include "export/snapshot_win32.h"

#include "canvas/canvas_win32.h"
#include "common/status_win32.h"
#include "export/png_encoder.h"
#include "export/recovery_win32.h"
#include "export/save_worker_win32.h"
#include "export/snapshot_name.h"

SnapshotFileCalls g_snapshot_file_calls = {GetTempFileNameA, WriteFile, FlushFileBuffers,
                                           MoveFileExA};

// The name chosen for the save that is running.
static char g_snapshot_name[kSnapshotNameBytes];

// The name given to the last snapshot handed to the save worker: while one
// is pending, its file may not exist yet, so the next name follows it
// rather than the folder's newest file.
static char g_last_queued_name[kSnapshotNameBytes];

// GetTempFileNameA makes "_svXXXX.tmp", which "_0???.PNG" can never match.
static const char kTempPrefix[] = "_sv";

void NextSnapshotName(char* buffer) {
  SnapshotSearch search;
  BeginSnapshotSearch(&search);
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA(kSnapshotPattern, &entry);
  if (find != INVALID_HANDLE_VALUE) {
    // Ends at ERROR_NO_MORE_FILES, and likewise at any other failure.
    do {
      ConsiderSnapshotEntry(&search, entry.cFileName, entry.ftLastWriteTime.dwHighDateTime,
                            entry.ftLastWriteTime.dwLowDateTime);
    } while (FindNextFileA(find, &entry) != FALSE);
    FindClose(find);
  }
  // Newer than any file: it is the last one handed out.
  if (OutstandingSaveJobs(SaveJobSnapshot) > 0)
    ConsiderSnapshotEntry(&search, g_last_queued_name, 0xFFFFFFFFu, 0xFFFFFFFFu);
  FormatNextSnapshotName(&search, buffer);
}

// One WriteFile of the whole image, every byte written, flushed and closed.
static bool WriteWholeFile(const char* path, const uint8_t* bytes, DWORD length) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      g_snapshot_file_calls.write_file(file, bytes, length, &written, nullptr) != FALSE &&
      written == length && g_snapshot_file_calls.flush_file_buffers(file) != FALSE;
  const bool closed = CloseHandle(file) != FALSE;
  return ok && closed;
}

// No entry of that name, or a file that is neither read-only nor a folder.
// Checked here because Wine run as root would replace a read-only file.
static bool MayReplace(const char* name) {
  const DWORD attributes = GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  return (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

// The image goes to a temporary file first, so that a file of the chosen
// name is either replaced whole or left as it was.
static bool WriteSnapshotFile(const char* name, const uint8_t* bytes, size_t length) {
  if (length > MAXDWORD) return false;
  char temp[MAX_PATH];
  if (g_snapshot_file_calls.get_temp_file_name(".", kTempPrefix, 0, temp) == 0) return false;
  // GetTempFileNameA has created the file: remove it on every failure.
  const bool saved = WriteWholeFile(temp, bytes, static_cast<DWORD>(length)) && MayReplace(name) &&
                     g_snapshot_file_calls.move_file_ex(
                         temp, name, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  if (!saved) DeleteFileA(temp);
  return saved;
}

// The scratch memory is the WorkArea for the UI thread's encodings (the
// clipboard's PNG, a save without the worker), and a range of its own on the
// worker, which runs beside them.
static bool EncodeRows(const uint8_t* rows, uint32_t width, uint32_t height,
                       const PaletteEntry* palette, bool own_range, EncodedPng* png) {
  *png = {};
  PngWorkAreaPlan plan;
  if (!PlanPngWorkArea(width, height, &plan)) return false;
  uint8_t* work = own_range ? static_cast<uint8_t*>(VirtualAlloc(
                                  nullptr, plan.work_bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE))
                            : CommitWorkArea(plan.work_bytes);
  if (work == nullptr) return false;
  // ReleaseWorkArea gives back a range of its own whole, as it was taken.
  const size_t length = EncodePng(rows, width, height, palette, work, plan.work_bytes);
  if (length == 0) {
    ReleaseWorkArea(work, plan.work_bytes);
    return false;
  }
  *png = {work, plan.work_bytes, work + plan.file_offset, length};
  return true;
}

bool EncodeCanvasRows(const uint8_t* rows, uint32_t width, uint32_t height, EncodedPng* png) {
  return EncodeRows(rows, width, height, CanvasPalette(), false, png);
}

void ReleaseEncodedPng(EncodedPng* png) {
  ReleaseWorkArea(png->work, png->work_bytes);
  *png = {};
}

// The whole image is encoded before any file is touched.
static bool EncodeAndWrite(const char* name) {
  if (g_canvas.pixels == nullptr || g_canvas.width < 1 || g_canvas.height < 1) return false;
  EncodedPng png;
  if (!EncodeCanvasRows(g_canvas.pixels, static_cast<uint32_t>(g_canvas.width),
                        static_cast<uint32_t>(g_canvas.height), &png)) {
    return false;
  }
  const bool written = WriteSnapshotFile(name, png.bytes, png.length);
  ReleaseEncodedPng(&png);
  return written;
}

void SaveSnapshot(HWND window) {
  GdiFlush();  // strokes queued in GDI are in the pixels before they are read
  NextSnapshotName(g_snapshot_name);
  if (!EncodeAndWrite(g_snapshot_name)) {
    ShowStatus(window, "save failed.");
    return;
  }
  NoteSnapshotInPlace(CurrentCanvasChange());
  char text[32];
  wsprintfA(text, "saved %s", g_snapshot_name);
  ShowStatus(window, text);
}

SaveJob* CopyCanvasForSave(SaveJobKind kind, const char* name) {
  if (g_canvas.pixels == nullptr || g_canvas.width < 1 || g_canvas.height < 1) return nullptr;
  SaveJob* job = MakeSaveJob(kind, static_cast<uint32_t>(g_canvas.width),
                             static_cast<uint32_t>(g_canvas.height));
  if (job == nullptr) return nullptr;
  lstrcpynA(job->name, name, sizeof job->name);
  GdiFlush();  // strokes queued in GDI are in the pixels before they are copied
  CopyMemory(job->rows, g_canvas.pixels, PixelBytes(job->width, job->height));
  CopyMemory(job->palette, CanvasPalette(), sizeof job->palette);
  return job;
}

bool WriteSaveJob(SaveJob* job) {
  EncodedPng png;
  if (!EncodeRows(job->rows, job->width, job->height, job->palette, true, &png)) return false;
  const bool written = WriteSnapshotFile(job->name, png.bytes, png.length);
  ReleaseEncodedPng(&png);
  return written;
}

void QueueSnapshot(HWND window) {
  if (g_save_worker.thread == nullptr) {
    SaveSnapshot(window);
    return;
  }
  char name[kSnapshotNameBytes];
  NextSnapshotName(name);
  SaveJob* job = CopyCanvasForSave(SaveJobSnapshot, name);
  if (job == nullptr) {
    ShowStatus(window, "save failed.");
    return;
  }
  job->change = CurrentCanvasChange();
  lstrcpynA(g_last_queued_name, name, sizeof g_last_queued_name);
  QueueSaveJob(job);
}

void ShowFinishedSaves(HWND window) {
  while (SaveJob* job = TakeFinishedSaveJob()) {
    if (job->kind == SaveJobSnapshot) {
      char text[MAX_PATH + 8];
      if (job->written) wsprintfA(text, "saved %s", job->name);
      // Nothing is unsaved when the canvas has not changed since the copy.
      if (job->written) NoteSnapshotInPlace(job->change);
      ShowStatus(window, job->written ? text : "save failed.");
    } else if (job->kind == SaveJobRecovery) {
      FinishRecoveryWrite(window, job->written);
    }
    FreeSaveJob(job);
  }
}
