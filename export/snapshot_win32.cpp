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

bool EncodeCanvasRows(const uint8_t* rows, uint32_t width, uint32_t height, EncodedPng* png) {
  *png = {};
  const RowSource source = {rows, nullptr, width, height, CanvasPalette()};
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

// Strips first to last - 1 of a job filled from the pixel memory `pixels`
// in the canvas's layout; the pixels are only read.
struct StripCopy {
  SaveJob* job;
  const uint8_t* pixels;
  uint32_t first, last;
};

static DWORD WINAPI CopyStrips(LPVOID argument) {
  const StripCopy* copy = static_cast<const StripCopy*>(argument);
  const SaveJob* job = copy->job;
  const size_t strip_bytes = static_cast<size_t>(job->strip_rows) * RowStride(job->width);
  const size_t all_bytes = PixelBytes(job->width, job->height);
  for (uint32_t k = copy->first; k < copy->last; ++k) {
    const size_t at = k * strip_bytes;
    CopyMemory(job->strips[k], copy->pixels + at,
               all_bytes - at < strip_bytes ? all_bytes - at : strip_bytes);
  }
  return 0;
}

// Most threads one copy runs on, and the strips each takes at least.
static const uint32_t kCopyThreads = 8;
static const uint32_t kStripsPerCopyThread = 8;

// A large copy runs on several threads, the calling one among them, while
// the caller waits: touching fresh pages is what it costs (224 MiB took
// 161 ms on one thread and 30 ms on eight under Wine here), and the pixels
// cannot change meanwhile. A helper that cannot be made leaves its strips
// to the calling thread.
static void CopyIntoStrips(SaveJob* job, const uint8_t* pixels) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  uint32_t parts = job->strip_count / kStripsPerCopyThread;
  if (parts > kCopyThreads) parts = kCopyThreads;
  if (parts > system.dwNumberOfProcessors) parts = system.dwNumberOfProcessors;
  if (parts < 1) parts = 1;
  StripCopy copies[kCopyThreads];
  HANDLE helpers[kCopyThreads];
  uint32_t running = 0;
  for (uint32_t i = 0; i < parts; ++i) {
    copies[i] = {job, pixels, job->strip_count * i / parts, job->strip_count * (i + 1) / parts};
  }
  for (uint32_t i = 1; i < parts; ++i) {
    HANDLE helper = CreateThread(nullptr, 64 * 1024, CopyStrips, &copies[i],
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (helper != nullptr) {
      helpers[running++] = helper;
    } else {
      CopyStrips(&copies[i]);
    }
  }
  CopyStrips(&copies[0]);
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
  CopyIntoStrips(job, g_canvas.pixels);
  CopyMemory(job->palette, CanvasPalette(), sizeof job->palette);
  return job;
}

bool WriteSaveJob(SaveJob* job) {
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
