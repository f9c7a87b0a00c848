#include "import/file_import_win32.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "canvas/canvas_win32.h"
#include "common/modal_win32.h"
#include "common/status_win32.h"
#include "common/texts.h"
#include "common/view_win32.h"
#include "import/packed_dib.h"
#include "import/picture_win32.h"
#include "import/plugin_name.h"

// The plug-in's decoder, as this program calls it: the standard Win32
// convention (the callee removes the arguments), seven 32-bit arguments.
// 0 means a picture was decoded and both handles were set; the blocks are
// the caller's from then on.
typedef int32_t(WINAPI* GetPictureFunction)(const char* path, int32_t length, uint32_t flags,
                                            HLOCAL* header, HLOCAL* pixels, void* progress,
                                            int32_t callback_data);

// The result by which this program's own plug-ins say that a picture is
// over their limits (ifPNG.SPi: more pixels than the largest canvas).
static const int32_t kPluginPictureTooLarge = 5;

static void ShowImportBox(const char* text) { ShowMessageBox(nullptr, text, "status", MB_OK); }

// On the worker: the picture of a header block (header and colour table)
// and its rows, drawn for a canvas at the picture's width rounded up to a
// multiple of 4. Nothing is read beyond the sizes given. The verdict of the
// checks; ShowImportVerdict shows its box.
static DibVerdict CopyPicture(const uint8_t* header, size_t header_bytes, const uint8_t* rows,
                              size_t row_bytes, PictureWork* work) {
  DibLayout layout;
  DibVerdict verdict = ReadDibHeader(header, header_bytes, &layout);
  if (verdict == DibUsable) verdict = CheckDibRows(layout, row_bytes);
  const uint32_t width = verdict == DibUsable ? RowStride(layout.width) : 0;
  work->over_limit = verdict == DibBadSize && DibSidesOverLimit(header, header_bytes);
  if (width > kMaxCanvasSide) {  // 65533 to 65535 round up past it
    verdict = DibBadSize;
    work->over_limit = true;
  }
  if (verdict == DibUsable) DrawPictureRows(layout, rows, row_bytes, width, work);
  return verdict;
}

// The boxes of a refused picture, or of one that could not be drawn; a
// picture that is no picture goes without one.
static void ShowImportVerdict(const PictureWork* work, bool placed) {
  switch (work->verdict) {
    case DibTooManyColours: ShowImportBox(kTextTooManyColoursDot); return;
    case DibBadSize:
      // No surface is asked for a side of 0; one past the canvas's limit is told as such.
      ShowImportBox(work->over_limit ? kTextPictureTooLargeDot : kTextDibSectionFailedDot);
      return;
    case DibNoMemory:  // not given by the checks
    case DibUnusable: return;
    case DibUsable: break;
  }
  if (!placed) ShowImportBox(kTextDibSectionFailedDot);
}

static uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A bitmap file: the 14-byte file header ("BM", size, two reserved words,
// the offset of the rows), then the packed bitmap's header and colours.
static DibVerdict CopyBitmapFile(const uint8_t* file, size_t size, PictureWork* work) {
  const size_t kFileHeaderBytes = 14;
  if (size < kFileHeaderBytes || file[0] != 'B' || file[1] != 'M') return DibUnusable;
  const uint32_t rows_at = Read32(file + 10);
  if (rows_at < kFileHeaderBytes || rows_at > size) return DibUnusable;
  return CopyPicture(file + kFileHeaderBytes, size - kFileHeaderBytes, file + rows_at,
                     size - rows_at, work);
}

// On the worker: .bmp and .rle files, read through a read-only view of the
// whole file, so that every read stays inside it.
static DibVerdict LoadBitmapFile(PictureWork* work) {
  HANDLE file = CreateFileA(work->path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return DibUnusable;
  DibVerdict verdict = DibUnusable;
  LARGE_INTEGER size;
  // An empty file cannot be mapped; one of 2 GiB or more cannot be viewed.
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < 0x80000000LL) {
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const void* view =
        mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (view != nullptr) {
      verdict = CopyBitmapFile(static_cast<const uint8_t*>(view),
                               static_cast<size_t>(size.QuadPart), work);
      UnmapViewOfFile(view);
    }
    if (mapping != nullptr) CloseHandle(mapping);
  }
  CloseHandle(file);
  return verdict;
}

// A bare name: the search order set at start-up decides where it is found,
// the program's folder and the system folders but never the working folder.
static HMODULE LoadPlugin(const char* name) {
  const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryA(name);
  SetErrorMode(previous);
  return module;
}

// What a drop's job found beside the picture's verdict (PictureWork::earlier).
enum DropNote : uint8_t {
  DropDecoded,            // the plug-in or the program decoded something
  DropNoPlugin,           // no library of the wanted name could be loaded
  DropRefused,            // the plug-in had no decoder or returned non-zero
  DropTooLargeForPlugin,  // the plug-in said the picture is over its limits
};

// On the worker: the plug-in's two blocks, locked for the copy and unlocked
// again; LocalSize bounds every read. The job frees them.
static DibVerdict CopyPluginBlocks(PictureWork* work) {
  const uint8_t* header_bytes = static_cast<const uint8_t*>(LocalLock(work->header));
  const uint8_t* rows = static_cast<const uint8_t*>(LocalLock(work->pixels));
  DibVerdict verdict = DibUnusable;
  if (header_bytes != nullptr && rows != nullptr) {
    verdict =
        CopyPicture(header_bytes, LocalSize(work->header), rows, LocalSize(work->pixels), work);
  }
  if (header_bytes != nullptr) LocalUnlock(work->header);
  if (rows != nullptr) LocalUnlock(work->pixels);
  return verdict;
}

// The plug-in's decoder, asked on the thread that loaded it. Both blocks it
// returns go into the work.
static bool DecodeWithPlugin(HMODULE module, PictureWork* work) {
  const GetPictureFunction get_picture = reinterpret_cast<GetPictureFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "GetPicture")));
  work->earlier = DropRefused;
  if (get_picture == nullptr) return false;
  HLOCAL header = nullptr;
  HLOCAL pixels = nullptr;
  const int32_t called = get_picture(work->path, 0, 0, &header, &pixels, nullptr, 0);
  if (called == kPluginPictureTooLarge) work->earlier = DropTooLargeForPlugin;
  if (called != 0) return false;
  work->header = header;
  work->pixels = pixels;
  work->earlier = DropDecoded;
  return true;
}

// On the worker, the job's decode: every use of a plug-in (its loading,
// its decoder, its freeing) happens here, on the one worker thread, one
// call at a time. The search for it is the bare name's, as on any thread.
static DibVerdict DecodeDroppedFile(PictureWork* work) {
  const uint32_t key = ExtensionKey(work->path);
  HMODULE module = nullptr;
  switch (ChooseDecoder(key)) {
    case DecoderNone: return DibUnusable;  // told at the drop, never queued
    case DecoderBitmap: return LoadBitmapFile(work);
    case DecoderJpegList:
      // Only the first that loads is asked, even when its call fails.
      for (int i = 0; i < kJpegPluginCount && module == nullptr; ++i) {
        module = LoadPlugin(kJpegPluginNames[i]);
      }
      break;
    case DecoderPlugin: {
      char name[kPluginNameBytes];
      PluginName(key, name);
      module = LoadPlugin(name);
      break;
    }
  }
  if (module == nullptr) {
    work->earlier = DropNoPlugin;
    return DibUnusable;
  }
  const bool decoded = DecodeWithPlugin(module, work);
  FreeLibrary(module);
  return decoded ? CopyPluginBlocks(work) : DibUnusable;
}

// The drop's outcome: refitted whatever it is, the offsets back to 0.
static void ShowDropOutcome(HWND window, const char* message) {
  FitView(window);
  InvalidateRect(window, nullptr, TRUE);
  ShowStatus(window, message);
}

static void FinishDrop(HWND window, const PictureWork* work, bool placed) {
  if (work->earlier == DropNoPlugin) {
    char name[kPluginNameBytes];
    WantedPluginName(ExtensionKey(work->path), name);
    char message[32];
    std::snprintf(message, sizeof message, "no plug-in %s", name);
    ShowDropOutcome(window, message);
    return;
  }
  if (work->earlier == DropTooLargeForPlugin) ShowImportBox(kTextPictureTooLargeDot);
  ShowImportVerdict(work, placed);
  ShowDropOutcome(window, placed ? "loaded." : "not loaded.");
}

bool LoadDroppedImage(HWND window, const char* path) {
  if (ChooseDecoder(ExtensionKey(path)) == DecoderNone) return false;
  PictureWork* work = MakePictureWork();
  const size_t length = std::strlen(path) + 1;
  char* copy = work != nullptr ? static_cast<char*>(std::malloc(length)) : nullptr;
  if (copy == nullptr) {
    FreePictureWork(work);
    return false;
  }
  std::memcpy(copy, path, length);
  work->path = copy;
  work->decode = DecodeDroppedFile;
  work->finish = FinishDrop;
  QueuePictureJob(window, work);
  return true;
}

// The first dropped file's whole path, however long, in memory the caller
// frees; null when there is none.
static char* QueryFirstPath(HDROP drop) {
  const UINT length = DragQueryFileA(drop, 0, nullptr, 0);
  if (length == 0 || length == UINT_MAX) return nullptr;
  char* path = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (path != nullptr && DragQueryFileA(drop, 0, path, length + 1) != length) {
    std::free(path);
    return nullptr;
  }
  return path;
}

void RunDropCommand(HWND window, HDROP drop) {
  SetForegroundWindow(window);
  char* path = QueryFirstPath(drop);  // further files are ignored
  DragFinish(drop);
  // A queued picture's job says the rest once it is back.
  if (path == nullptr || !LoadDroppedImage(window, path)) ShowDropOutcome(window, "not loaded.");
  std::free(path);
}
