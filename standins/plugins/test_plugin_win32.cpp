// Test image-input plug-in. One source, one library per behaviour, chosen by
// PLUGIN_VARIANT (see CMakeLists.txt). The good decoder reads a one-line
// text file
//
//     DRAVOPIC <bits> <width> <height> [header=<biSize>] [colours=<n>] [topdown]
//
// and hands out the picture of test_picture.h: a header block (biSize bytes
// of header, then n or 2^bits colour-table entries; none for more than 8
// bits) and a pixel block of packed rows, both movable local memory.
// When the environment names a log file in DRAVO_PLUGIN_LOG (a Windows
// path), the library appends one line for each load ("attach NAME"),
// unload ("detach NAME"), call ("call NAME length flags progress data
// path") and handed-out pair of blocks ("blocks HEADER PIXELS", the handle
// values in hex).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "standins/plugins/test_picture.h"

enum Variant {
  VariantGood,         // the picture as the file describes it
  VariantNoExport,     // no GetPicture at all
  VariantFails,        // GetPicture returns 1 and sets nothing
  VariantShortHeader,  // the header block ends after its first 40 bytes
  VariantShortPixels,  // the pixel block lacks the last byte of the rows
  VariantHugeSize,     // any size in the header; a pixel block of 64 bytes
};
static const Variant kVariant = PLUGIN_VARIANT;

static HMODULE g_module;

static void AppendLog(const char* line) {
  char path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA("DRAVO_PLUGIN_LOG", path, sizeof path);
  if (length == 0 || length >= sizeof path) return;
  HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
  WriteFile(file, "\n", 1, &written, nullptr);
  CloseHandle(file);
}

// The library's file name without its folder, as it was loaded.
static const char* ModuleName(char buffer[MAX_PATH]) {
  const DWORD length = GetModuleFileNameA(g_module, buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return "?";
  const char* slash = std::strrchr(buffer, '\\');
  return slash != nullptr ? slash + 1 : buffer;
}

static void LogEvent(const char* event) {
  char name[MAX_PATH];
  char line[MAX_PATH + 32];
  std::snprintf(line, sizeof line, "%s %s", event, ModuleName(name));
  AppendLog(line);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    LogEvent("attach");
  } else if (reason == DLL_PROCESS_DETACH) {
    LogEvent("detach");
  }
  return TRUE;
}

struct PictureFile {
  int bits;
  int32_t width, height;  // as written into the header
  uint32_t header_size;
  uint32_t colours;  // biClrUsed
  bool top_down;
};

// Opens a path of any length: longer ones need the wide form with \\?\.
static HANDLE OpenPath(const char* path) {
  const size_t length = std::strlen(path);
  if (length < MAX_PATH - 1) {
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  const int wide_length = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (wide_length <= 0) return INVALID_HANDLE_VALUE;
  wchar_t* wide = static_cast<wchar_t*>(std::malloc((wide_length + 4) * sizeof(wchar_t)));
  if (wide == nullptr) return INVALID_HANDLE_VALUE;
  std::wcscpy(wide, L"\\\\?\\");
  MultiByteToWideChar(CP_ACP, 0, path, -1, wide + 4, wide_length);
  HANDLE file = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  std::free(wide);
  return file;
}

static bool ReadPictureFile(const char* path, PictureFile* picture) {
  HANDLE file = OpenPath(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  char text[256] = {};
  DWORD got = 0;
  const BOOL read = ReadFile(file, text, sizeof text - 1, &got, nullptr);
  CloseHandle(file);
  if (!read) return false;
  if (std::strncmp(text, "DRAVOPIC ", 9) != 0) return false;
  char* end = text + 9;
  picture->bits = static_cast<int>(std::strtol(end, &end, 10));
  // Cut to 32 bits on purpose: a header can say anything.
  picture->width = static_cast<int32_t>(static_cast<uint32_t>(std::strtoll(end, &end, 10)));
  picture->height = static_cast<int32_t>(static_cast<uint32_t>(std::strtoll(end, &end, 10)));
  picture->header_size = 40;
  picture->colours = 0;
  picture->top_down = std::strstr(text, " topdown") != nullptr;
  const char* header = std::strstr(text, " header=");
  if (header != nullptr) picture->header_size = static_cast<uint32_t>(std::atoi(header + 8));
  const char* colours = std::strstr(text, " colours=");
  if (colours != nullptr) picture->colours = static_cast<uint32_t>(std::atoi(colours + 9));
  return picture->bits >= 1 && picture->bits <= 32 && picture->header_size >= 40 &&
         picture->header_size <= 1024;
}

static void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

static HLOCAL AllocateBlock(uint64_t bytes) {
  if (bytes == 0 || bytes > 0x10000000) return nullptr;  // 256 MiB is plenty for a test
  return LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, static_cast<SIZE_T>(bytes));
}

static HLOCAL MakeHeaderBlock(const PictureFile& picture) {
  const uint32_t entries =
      picture.bits > 8 ? 0 : picture.colours != 0 ? picture.colours : 1u << picture.bits;
  const uint64_t full = picture.header_size + 4ull * entries;
  HLOCAL block = AllocateBlock(kVariant == VariantShortHeader ? 40 : full);
  uint8_t* bytes = block != nullptr ? static_cast<uint8_t*>(LocalLock(block)) : nullptr;
  if (bytes == nullptr) return block;
  uint8_t header[40] = {};
  Put32(header, picture.header_size);
  Put32(header + 4, static_cast<uint32_t>(picture.width));
  const uint32_t height = static_cast<uint32_t>(picture.height);
  Put32(header + 8, picture.top_down ? 0u - height : height);
  header[12] = 1;  // biPlanes
  header[14] = static_cast<uint8_t>(picture.bits);
  Put32(header + 32, picture.colours);
  std::memcpy(bytes, header, sizeof header);
  if (kVariant != VariantShortHeader) {
    uint8_t* table = bytes + picture.header_size;
    for (uint32_t i = 0; i < entries; ++i) {
      const TestColour colour = TestPictureColour(i);
      table[4 * i] = colour.blue;
      table[4 * i + 1] = colour.green;
      table[4 * i + 2] = colour.red;
    }
  }
  LocalUnlock(block);
  return block;
}

static HLOCAL MakePixelBlock(const PictureFile& picture) {
  const uint64_t width = static_cast<uint32_t>(picture.width);
  const int64_t height = picture.height;
  const uint64_t rows = static_cast<uint64_t>(height < 0 ? -height : height);
  const uint64_t stride = (width * picture.bits + 31) / 32 * 4;
  // Each factor below 2^28, so the product cannot wrap; AllocateBlock
  // refuses what a test never needs.
  uint64_t bytes = stride < 0x10000000 && rows < 0x10000000 ? stride * rows : 0;
  if (kVariant == VariantShortPixels) bytes -= 1;
  if (kVariant == VariantHugeSize) bytes = 64;
  HLOCAL block = AllocateBlock(bytes);
  uint8_t* out = block != nullptr ? static_cast<uint8_t*>(LocalLock(block)) : nullptr;
  if (out == nullptr) return block;
  for (uint64_t i = 0; i < bytes; ++i) {
    const uint64_t row = stride != 0 ? i / stride : 0;
    const uint64_t offset = stride != 0 ? i % stride : i;
    out[i] = TestPictureByte(static_cast<uint32_t>(row), static_cast<uint32_t>(offset));
  }
  LocalUnlock(block);
  return block;
}

#if PLUGIN_EXPORTS_GETPICTURE
#define PICTURE_EXPORT __declspec(dllexport)
#else
#define PICTURE_EXPORT  // the library is linked so that nothing else is exported
#endif

extern "C" PICTURE_EXPORT int32_t WINAPI GetPicture(const char* path, int32_t length,
                                                    uint32_t flags, HLOCAL* header,
                                                    HLOCAL* pixels, void* progress,
                                                    int32_t data) {
  char name[MAX_PATH];
  const size_t path_length = std::strlen(path);
  char* line = static_cast<char*>(std::malloc(path_length + MAX_PATH + 64));
  if (line != nullptr) {
    std::sprintf(line, "call %s %ld %lu %lu %ld %s", ModuleName(name), static_cast<long>(length),
                 static_cast<unsigned long>(flags),
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(progress)),
                 static_cast<long>(data), path);
    AppendLog(line);
    std::free(line);
  }
  if (kVariant == VariantFails) return 1;
  PictureFile picture;
  if (!ReadPictureFile(path, &picture)) return 2;
  HLOCAL header_block = MakeHeaderBlock(picture);
  HLOCAL pixel_block = MakePixelBlock(picture);
  if (header_block == nullptr || pixel_block == nullptr) {
    LocalFree(header_block);
    LocalFree(pixel_block);
    return 3;
  }
  char blocks[64];
  std::snprintf(blocks, sizeof blocks, "blocks %lx %lx",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(header_block)),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pixel_block)));
  AppendLog(blocks);
  *header = header_block;
  *pixels = pixel_block;
  return 0;
}
