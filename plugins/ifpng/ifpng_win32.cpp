// ifPNG.SPi: the image-input plug-in for PNG files. One export, GetPicture,
// which reads a whole file, decodes it with the portable decoder and hands
// the picture over as two local-memory blocks: a BITMAPINFOHEADER with its
// colour table, and the bottom-up pixel rows.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plugins/ifpng/png_decode.h"

// Results of GetPicture; anything but kPictureOk means no handle was set.
enum PictureResult : int {
  kPictureOk = 0,
  kPictureBadCall = 1,     // a null argument, or flags other than 0
  kPictureUnreadable = 2,  // the file cannot be opened or read, is empty or too large
  kPictureBadFile = 3,     // not a PNG file this plug-in can decode
  kPictureNoMemory = 4,
};

// Larger files are refused before anything is read.
static const LONGLONG kMaxFileBytes = 64 << 20;

// Fixed local memory: the handle is the address, and LocalLock, LocalUnlock
// and LocalFree accept it as they accept a moveable block's handle.
static void* AllocateLocal(void*, size_t bytes) { return LocalAlloc(LMEM_FIXED, bytes); }
static void ReleaseLocal(void*, void* block) { LocalFree(static_cast<HLOCAL>(block)); }

static const PngAllocator kLocalAllocator = {AllocateLocal, ReleaseLocal, nullptr};

// The whole file in a fixed local block that the caller frees.
static PictureResult ReadWholeFile(const char* path, uint8_t** bytes, size_t* size) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kPictureUnreadable;
  LARGE_INTEGER length;
  if (!GetFileSizeEx(file, &length) || length.QuadPart <= 0 || length.QuadPart > kMaxFileBytes) {
    CloseHandle(file);
    return kPictureUnreadable;
  }
  const size_t total = static_cast<size_t>(length.QuadPart);
  uint8_t* block = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, total));
  if (block == nullptr) {
    CloseHandle(file);
    return kPictureNoMemory;
  }
  size_t done = 0;
  while (done < total) {
    DWORD got = 0;
    if (!ReadFile(file, block + done, static_cast<DWORD>(total - done), &got, nullptr) || got == 0) break;
    done += got;
  }
  CloseHandle(file);
  if (done != total) {
    LocalFree(block);
    return kPictureUnreadable;
  }
  *bytes = block;
  *size = total;
  return kPictureOk;
}

// The header block: BITMAPINFOHEADER, then colour_count RGBQUAD entries.
static HLOCAL MakeHeaderBlock(const PngPicture& picture) {
  const size_t table_bytes = 4 * size_t{picture.colour_count};
  uint8_t* block = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, sizeof(BITMAPINFOHEADER) + table_bytes));
  if (block == nullptr) return nullptr;
  BITMAPINFOHEADER header;
  memset(&header, 0, sizeof(header));
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = static_cast<LONG>(picture.width);
  header.biHeight = static_cast<LONG>(picture.height);  // positive: bottom row first
  header.biPlanes = 1;
  header.biBitCount = static_cast<WORD>(picture.bits);
  header.biCompression = BI_RGB;
  header.biSizeImage = static_cast<DWORD>(picture.pixel_bytes);
  header.biClrUsed = picture.colour_count;
  memcpy(block, &header, sizeof(header));
  memcpy(block + sizeof(header), picture.colours, table_bytes);
  return static_cast<HLOCAL>(block);
}

static_assert(sizeof(BITMAPINFOHEADER) == 40, "the header block starts with 40 bytes");

// `length`, `progress` and `data` are not used: with flags 0 the first
// argument is a file path, and the call reports no progress.
extern "C" int __stdcall GetPicture(const char* path, int32_t length, uint32_t flags,
                                    HLOCAL* header, HLOCAL* pixels, void* progress,
                                    intptr_t data) {
  (void)length, (void)progress, (void)data;
  if (path == nullptr || header == nullptr || pixels == nullptr || flags != 0) return kPictureBadCall;
  uint8_t* file = nullptr;
  size_t file_bytes = 0;
  const PictureResult read = ReadWholeFile(path, &file, &file_bytes);
  if (read != kPictureOk) return read;
  PngPicture picture;
  const PngResult decoded = DecodePng(file, file_bytes, &kLocalAllocator, &picture);
  LocalFree(file);
  if (decoded != kPngOk) return decoded == kPngNoMemory ? kPictureNoMemory : kPictureBadFile;
  HLOCAL header_block = MakeHeaderBlock(picture);
  if (header_block == nullptr) {
    ReleasePngPicture(&kLocalAllocator, &picture);
    return kPictureNoMemory;
  }
  // Both blocks are the caller's from here on.
  *header = header_block;
  *pixels = static_cast<HLOCAL>(picture.pixels);
  return kPictureOk;
}
