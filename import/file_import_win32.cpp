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

// The picture of a header block (header and colour table) and its rows into
// a canvas re-created at the picture's width rounded up to a multiple of 4.
// Nothing is read beyond the sizes given, and a refused picture re-creates
// nothing.
// The drop's wait cursor: its clock runs from the start of the import, so
// that a plug-in's long decoding counts too.
static WaitCursor g_import_wait;

static ImportResult CopyPicture(const uint8_t* header, size_t header_bytes, const uint8_t* rows,
                                size_t row_bytes) {
  DibLayout layout;
  DibVerdict verdict = ReadDibHeader(header, header_bytes, &layout);
  if (verdict == DibUsable) verdict = CheckDibRows(layout, row_bytes);
  const uint32_t width = verdict == DibUsable ? RowStride(layout.width) : 0;
  bool over_limit = verdict == DibBadSize && DibSidesOverLimit(header, header_bytes);
  if (width > kMaxCanvasSide) verdict = DibBadSize, over_limit = true;  // 65533 to 65535 round up
  switch (verdict) {
    case DibTooManyColours: ShowImportBox(kTextTooManyColoursDot); return ImportNotLoaded;
    case DibBadSize:
      // No surface is asked for a side of 0; one past the canvas's limit is told as such.
      ShowImportBox(over_limit ? kTextPictureTooLargeDot : kTextDibSectionFailedDot);
      return ImportNotLoaded;
    case DibNoMemory:  // not given by the checks above
    case DibUnusable: return ImportNotLoaded;
    case DibUsable: break;
  }
  if (!DrawPictureIntoCanvas(layout, rows, row_bytes, width, &g_import_wait)) {
    ShowImportBox(kTextDibSectionFailedDot);
    return ImportNotLoaded;
  }
  return ImportLoaded;
}

static uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A bitmap file: the 14-byte file header ("BM", size, two reserved words,
// the offset of the rows), then the packed bitmap's header and colours.
static ImportResult CopyBitmapFile(const uint8_t* file, size_t size) {
  const size_t kFileHeaderBytes = 14;
  if (size < kFileHeaderBytes || file[0] != 'B' || file[1] != 'M') return ImportNotLoaded;
  const uint32_t rows_at = Read32(file + 10);
  if (rows_at < kFileHeaderBytes || rows_at > size) return ImportNotLoaded;
  return CopyPicture(file + kFileHeaderBytes, size - kFileHeaderBytes, file + rows_at,
                     size - rows_at);
}

// .bmp and .rle files, read through a read-only view of the whole file, so
// that every read stays inside it.
static ImportResult LoadBitmapFile(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ImportNotLoaded;
  ImportResult result = ImportNotLoaded;
  LARGE_INTEGER size;
  // An empty file cannot be mapped; one of 2 GiB or more cannot be viewed.
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < 0x80000000LL) {
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const void* view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (view != nullptr) {
      result = CopyBitmapFile(static_cast<const uint8_t*>(view), static_cast<size_t>(size.QuadPart));
      UnmapViewOfFile(view);
    }
    if (mapping != nullptr) CloseHandle(mapping);
  }
  CloseHandle(file);
  return result;
}

// A bare name: the search order set at start-up decides where it is found,
// the program's folder and the system folders but never the working folder.
static HMODULE LoadPlugin(const char* name) {
  const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryA(name);
  SetErrorMode(previous);
  return module;
}

static ImportResult DecodeWithPlugin(HMODULE module, const char* path) {
  const GetPictureFunction get_picture = reinterpret_cast<GetPictureFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "GetPicture")));
  if (get_picture == nullptr) return ImportNotLoaded;
  HLOCAL header = nullptr;
  HLOCAL pixels = nullptr;
  const int32_t called = get_picture(path, 0, 0, &header, &pixels, nullptr, 0);
  if (called == kPluginPictureTooLarge) ShowImportBox(kTextPictureTooLargeDot);
  if (called != 0) return ImportNotLoaded;

  // Both blocks are ours now: locked for the copy, then unlocked and freed
  // on every path. LocalSize bounds every read.
  const uint8_t* header_bytes = static_cast<const uint8_t*>(LocalLock(header));
  const uint8_t* rows = static_cast<const uint8_t*>(LocalLock(pixels));
  ImportResult result = ImportNotLoaded;
  if (header_bytes != nullptr && rows != nullptr) {
    result = CopyPicture(header_bytes, LocalSize(header), rows, LocalSize(pixels));
  }
  if (header_bytes != nullptr) LocalUnlock(header);
  if (rows != nullptr) LocalUnlock(pixels);
  LocalFree(header);
  LocalFree(pixels);
  return result;
}

static ImportResult DecodeDroppedImage(const char* path) {
  const uint32_t key = ExtensionKey(path);
  HMODULE module = nullptr;
  switch (ChooseDecoder(key)) {
    case DecoderNone: return ImportNotLoaded;
    case DecoderBitmap: return LoadBitmapFile(path);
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
  if (module == nullptr) return ImportNoPlugin;
  const ImportResult result = DecodeWithPlugin(module, path);
  FreeLibrary(module);
  return result;
}

ImportResult LoadDroppedImage(HWND, const char* path) {
  g_import_wait = StartWaitCursor();
  const ImportResult result = DecodeDroppedImage(path);
  EndWaitCursor(&g_import_wait);
  return result;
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
  const ImportResult result = path != nullptr ? LoadDroppedImage(window, path) : ImportNotLoaded;

  char message[32] = "loaded.";
  if (result == ImportNoPlugin) {
    char name[kPluginNameBytes];
    WantedPluginName(ExtensionKey(path), name);
    std::snprintf(message, sizeof message, "no plug-in %s", name);
  } else if (result == ImportNotLoaded) {
    std::strcpy(message, "not loaded.");
  }
  std::free(path);
  // Refitted whatever the outcome: the offsets go back to 0.
  FitView(window);
  InvalidateRect(window, nullptr, TRUE);
  ShowStatus(window, message);
}
