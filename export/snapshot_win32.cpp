#include "export/snapshot_win32.h"

#include <cstdlib>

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

// Where the rows to encode lie: one block in the canvas's layout (the
// canvas, a clipboard copy), or a save job's strips.
struct RowSource {
  const uint8_t* block;  // null for a job
  const SaveJob* job;
  uint32_t width, height;
  const PaletteEntry* palette;
};

// Row `row` as the canvas counts them (0 = bottom).
static const uint8_t* SourceRow(const RowSource& source, uint32_t row) {
  if (source.job != nullptr) return SaveJobRow(source.job, row);
  return source.block + static_cast<size_t>(row) * RowStride(source.width);
}

// Every row, top first, through the encoder's stream into `sink`; the
// IDAT's length, which belongs at kPngIdatLengthOffset, in *idat_length.
static bool StreamRows(const RowSource& source, PngSink sink, void* context,
                       uint32_t* idat_length) {
  PngStream stream;
  if (!BeginPngStream(&stream, source.width, source.height, source.palette, sink, context))
    return false;
  for (uint32_t y = 0; y < source.height; ++y) {
    if (!StreamPngRow(&stream, SourceRow(source, source.height - 1 - y))) {
      AbandonPngStream(&stream);
      return false;
    }
  }
  return FinishPngStream(&stream, idat_length);
}

static bool WriteAll(HANDLE file, const uint8_t* bytes, size_t length) {
  DWORD written = 0;
  return length <= MAXDWORD &&
         g_snapshot_file_calls.write_file(file, bytes, static_cast<DWORD>(length), &written,
                                          nullptr) != FALSE &&
         written == length;
}

static bool WriteToFile(void* file, const uint8_t* bytes, size_t length) {
  return WriteAll(static_cast<HANDLE>(file), bytes, length);
}

// The file written as it is compressed, then the IDAT's length put in its
// place; every byte written, flushed and closed.
static bool WriteStreamedFile(const char* path, const RowSource& source) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  uint32_t idat_length = 0;
  uint8_t length_bytes[4];
  bool ok = StreamRows(source, WriteToFile, file, &idat_length);
  if (ok) {
    StoreBigEndian(length_bytes, idat_length);
    ok = SetFilePointer(file, kPngIdatLengthOffset, nullptr, FILE_BEGIN) == kPngIdatLengthOffset &&
         WriteAll(file, length_bytes, sizeof length_bytes) &&
         g_snapshot_file_calls.flush_file_buffers(file) != FALSE;
  }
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
static bool WriteSnapshotFile(const char* name, const RowSource& source) {
  char temp[MAX_PATH];
  if (g_snapshot_file_calls.get_temp_file_name(".", kTempPrefix, 0, temp) == 0) return false;
  // GetTempFileNameA has created the file: remove it on every failure.
  const bool saved = WriteStreamedFile(temp, source) && MayReplace(name) &&
                     g_snapshot_file_calls.move_file_ex(
                         temp, name, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  if (!saved) DeleteFileA(temp);
  return saved;
}

// Each piece the stream hands out, kept in a record of its own.
static bool KeepPiece(void* context, const uint8_t* bytes, size_t length) {
  EncodedPng* png = static_cast<EncodedPng*>(context);
  if (length > SIZE_MAX - sizeof(PngPiece)) return false;
  PngPiece* piece =
      static_cast<PngPiece*>(HeapAlloc(GetProcessHeap(), 0, sizeof(PngPiece) + length));
  if (piece == nullptr) return false;
  piece->next = nullptr;
  piece->length = length;
  CopyMemory(piece + 1, bytes, length);
  if (png->last != nullptr) {
    png->last->next = piece;
  } else {
    png->first = piece;
  }
  png->last = piece;
  png->length += length;
  return true;
}

bool EncodeCanvasRows(const uint8_t* rows, uint32_t width, uint32_t height,
                      const PaletteEntry* palette, EncodedPng* png) {
  *png = {};
  const RowSource source = {rows, nullptr, width, height, palette};
  uint32_t idat_length = 0;
  // The first piece is the 821 bytes of the head, which hold the length.
  if (!StreamRows(source, KeepPiece, png, &idat_length) || png->first == nullptr ||
      png->first->length < kPngIdatLengthOffset + 4) {
    ReleaseEncodedPng(png);
    return false;
  }
  StoreBigEndian(reinterpret_cast<uint8_t*>(png->first + 1) + kPngIdatLengthOffset, idat_length);
  return true;
}

void CopyEncodedPng(const EncodedPng& png, uint8_t* out) {
  for (const PngPiece* piece = png.first; piece != nullptr; piece = piece->next) {
    CopyMemory(out, piece + 1, piece->length);
    out += piece->length;
  }
}

void ReleaseEncodedPng(EncodedPng* png) {
  while (PngPiece* piece = png->first) {
    png->first = piece->next;
    HeapFree(GetProcessHeap(), 0, piece);
  }
  *png = {};
}

void SaveSnapshot(HWND window) {
  GdiFlush();  // strokes queued in GDI are in the pixels before they are read
  NextSnapshotName(g_snapshot_name);
  const RowSource source = {g_canvas.pixels, nullptr, static_cast<uint32_t>(g_canvas.width),
                            static_cast<uint32_t>(g_canvas.height), CanvasPalette()};
  if (g_canvas.pixels == nullptr || g_canvas.width < 1 || g_canvas.height < 1 ||
      !WriteSnapshotFile(g_snapshot_name, source)) {
    ShowStatus(window, "save failed.");
    return;
  }
  NoteSnapshotInPlace(CurrentCanvasChange());
  char text[32];
  wsprintfA(text, "saved %s", g_snapshot_name);
  ShowStatus(window, text);
}

static void CopyStrip(SaveJob* job, const uint8_t* pixels, uint32_t k) {
  const size_t strip_bytes = static_cast<size_t>(job->strip_rows) * RowStride(job->width);
  const size_t all_bytes = PixelBytes(job->width, job->height);
  const size_t at = k * strip_bytes;
  CopyMemory(job->strips[k], pixels + at,
             all_bytes - at < strip_bytes ? all_bytes - at : strip_bytes);
}

// Most threads one copy runs on, and the strips each takes at least.
static const uint32_t kCopyThreads = 8;
static const uint32_t kStripsPerCopyThread = 8;

static uint32_t CopyThreadsFor(uint32_t strips) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  uint32_t parts = strips / kStripsPerCopyThread;
  if (parts > kCopyThreads) parts = kCopyThreads;
  if (parts > system.dwNumberOfProcessors) parts = system.dwNumberOfProcessors;
  return parts < 1 ? 1 : parts;
}

// A copy that goes on while the UI thread draws: helper threads take the
// strips one by one, and before the UI thread writes rows it takes their
// strips itself (or waits for the helper copying one), so every strip holds
// the canvas as it was at the key. A strip's state goes from waiting to
// taken by exactly one thread (an interlocked exchange), then to copied.
// Touching the fresh pages of a large copy is what costs (256 MiB: 60 ms on
// eight threads under Wine here), and the pen's packets need not wait for
// the strips it does not touch.
enum : LONG { kStripWaiting, kStripTaken, kStripCopied };
struct OpenCopy {
  SaveJob* job;  // null: the record is free
  const uint8_t* pixels;
  LONG count;             // the job's strips
  HANDLE copied;          // the job's, set when the last strip is copied
  LONG* states;           // one per strip
  volatile LONG next;     // the next strip a helper looks at
  volatile LONG left;     // strips not yet copied; the job's `copied` is set at 0
  volatile LONG helpers;  // helper threads still running
};
// Copies that may be open at once; a copy beyond them is made whole at once.
static const uint32_t kOpenCopies = 4;
static OpenCopy g_open_copies[kOpenCopies];

// Only copies larger than the worker's spare strips go on in the background:
// the smaller ones take 1 to 3 ms at once.
static const uint32_t kBackgroundCopyStrips = 64;

static void FinishStrip(OpenCopy* copy) {
  if (InterlockedDecrement(&copy->left) == 0) SetEvent(copy->copied);
}

// Strip k, unless another thread has taken it: true when this one copied it.
static bool ClaimStrip(OpenCopy* copy, uint32_t k) {
  if (InterlockedCompareExchange(&copy->states[k], kStripTaken, kStripWaiting) != kStripWaiting)
    return false;
  CopyStrip(copy->job, copy->pixels, k);
  InterlockedExchange(&copy->states[k], kStripCopied);
  FinishStrip(copy);
  return true;
}

static DWORD WINAPI CopyStripsInBackground(LPVOID argument) {
  OpenCopy* copy = static_cast<OpenCopy*>(argument);
  // Once the last strip is copied the job may be gone: only the record is
  // read after that.
  for (LONG k; (k = InterlockedIncrement(&copy->next) - 1) < copy->count;) ClaimStrip(copy, k);
  InterlockedDecrement(&copy->helpers);  // the last touch of the record
  return 0;
}

// The UI thread, before canvas rows top to bottom - 1 change: every open
// copy's strips of those rows are copied when this returns.
static void CopyRowsBeforeWrite(int32_t top, int32_t bottom) {
  for (OpenCopy& copy : g_open_copies) {
    if (copy.job == nullptr || copy.left == 0) continue;
    const SaveJob* job = copy.job;
    // Strips count bottom-up, as the rows lie in memory.
    const uint32_t first = (job->height - static_cast<uint32_t>(bottom)) / job->strip_rows;
    const uint32_t last = (job->height - 1 - static_cast<uint32_t>(top)) / job->strip_rows;
    for (uint32_t k = first; k <= last && k < job->strip_count; ++k) {
      // A strip a helper is copying is done within about a millisecond.
      if (!ClaimStrip(&copy, k)) {
        while (copy.states[k] != kStripCopied) SwitchToThread();
      }
    }
  }
}

// A free record, after its last copy's helpers have all ended.
static OpenCopy* FreeOpenCopy() {
  for (OpenCopy& copy : g_open_copies) {
    if (copy.job != nullptr && copy.left == 0 && copy.helpers == 0) {
      std::free(copy.states);
      copy = {};
    }
    if (copy.job == nullptr) return &copy;
  }
  return nullptr;
}

// Starts the background copy of the job; false when it cannot (no record,
// no memory, no thread), and then nothing is started.
static bool StartBackgroundCopy(SaveJob* job, const uint8_t* pixels) {
  OpenCopy* copy = FreeOpenCopy();
  if (copy == nullptr) return false;
  LONG* states = static_cast<LONG*>(std::calloc(job->strip_count, sizeof(LONG)));
  HANDLE copied = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (states == nullptr || copied == nullptr) {
    std::free(states);
    if (copied != nullptr) CloseHandle(copied);
    return false;
  }
  job->copied = copied;
  copy->pixels = pixels;
  copy->count = static_cast<LONG>(job->strip_count);
  copy->copied = copied;
  copy->states = states;
  copy->next = 0;
  copy->left = static_cast<LONG>(job->strip_count);
  const uint32_t parts = CopyThreadsFor(job->strip_count);
  copy->helpers = static_cast<LONG>(parts);
  copy->job = job;
  g_canvas_write_guard = CopyRowsBeforeWrite;
  uint32_t started = 0;
  for (uint32_t i = 0; i < parts; ++i) {
    HANDLE helper = CreateThread(nullptr, 64 * 1024, CopyStripsInBackground, copy,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (helper == nullptr) {
      InterlockedDecrement(&copy->helpers);
      continue;
    }
    CloseHandle(helper);
    ++started;
  }
  // Without a helper the UI thread copies it all now, as a copy made at once.
  if (started == 0) CopyRowsBeforeWrite(0, static_cast<int32_t>(job->height));
  return true;
}

// A copy made whole before it returns, on several threads, the calling one
// among them, while the caller waits; a helper that cannot be made leaves
// its strips to the calling thread.
struct StripRun {
  SaveJob* job;
  const uint8_t* pixels;
  uint32_t first, last;
};

static DWORD WINAPI CopyStripRun(LPVOID argument) {
  const StripRun* run = static_cast<const StripRun*>(argument);
  for (uint32_t k = run->first; k < run->last; ++k) CopyStrip(run->job, run->pixels, k);
  return 0;
}

static void CopyIntoStrips(SaveJob* job, const uint8_t* pixels) {
  const uint32_t parts = CopyThreadsFor(job->strip_count);
  StripRun runs[kCopyThreads];
  HANDLE helpers[kCopyThreads];
  uint32_t running = 0;
  for (uint32_t i = 0; i < parts; ++i) {
    runs[i] = {job, pixels, job->strip_count * i / parts, job->strip_count * (i + 1) / parts};
  }
  for (uint32_t i = 1; i < parts; ++i) {
    HANDLE helper = CreateThread(nullptr, 64 * 1024, CopyStripRun, &runs[i],
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (helper != nullptr) {
      helpers[running++] = helper;
    } else {
      CopyStripRun(&runs[i]);
    }
  }
  CopyStripRun(&runs[0]);
  if (running > 0) WaitForMultipleObjects(running, helpers, TRUE, INFINITE);
  for (uint32_t i = 0; i < running; ++i) CloseHandle(helpers[i]);
}

SaveJob* CopyCanvasForSave(SaveJobKind kind, const char* name) {
  if (g_canvas.pixels == nullptr || g_canvas.width < 1 || g_canvas.height < 1) return nullptr;
  SaveJob* job = MakeSaveJob(kind, static_cast<uint32_t>(g_canvas.width),
                             static_cast<uint32_t>(g_canvas.height));
  if (job == nullptr) return nullptr;
  lstrcpynA(job->name, name, sizeof job->name);
  GdiFlush();  // strokes queued in GDI are in the pixels before they are copied
  CopyMemory(job->palette, CanvasPalette(), sizeof job->palette);
  if (job->strip_count < kBackgroundCopyStrips || !StartBackgroundCopy(job, g_canvas.pixels))
    CopyIntoStrips(job, g_canvas.pixels);
  return job;
}

bool WriteSaveJob(SaveJob* job) {
  WaitForSaveJobCopy(job);
  const RowSource source = {nullptr, job, job->width, job->height, job->palette};
  return job->strips != nullptr && WriteSnapshotFile(job->name, source);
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
