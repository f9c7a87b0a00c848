// ifPNG.SPi: the image-input plug-in for PNG files. One export, GetPicture,
// which reads a file in pieces, decodes it with the portable decoder and hands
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
  kPictureUnreadable = 2,  // the file cannot be opened or read, or is empty
  kPictureBadFile = 3,     // not a PNG file this plug-in can decode
  kPictureNoMemory = 4,
  kPictureTooLarge = 5,    // a PNG file over the decoder's limits (png_decode.h)
};

// Fixed local memory: the handle is the address, and LocalLock, LocalUnlock
// and LocalFree accept it as they accept a moveable block's handle.
static void* AllocateLocal(void*, size_t bytes) { return LocalAlloc(LMEM_FIXED, bytes); }
static void ReleaseLocal(void*, void* block) { LocalFree(static_cast<HLOCAL>(block)); }

static const PngAllocator kLocalAllocator = {AllocateLocal, ReleaseLocal, nullptr};

// The open file read in pieces through one buffer of two views, so that a
// file of any size needs no block of its size: the decoder walks it front
// to back, once for the chunks and once for the image data.
struct FileReader {
  HANDLE file;
  uint64_t start;  // offset of buffer[0]
  size_t filled;   // bytes of the buffer read from there
  uint8_t buffer[2 * kPngViewBytes];
};

static const uint8_t* ViewFile(void* context, uint64_t offset, size_t bytes) {
  FileReader* reader = static_cast<FileReader*>(context);
  if (offset >= reader->start && offset - reader->start + bytes <= reader->filled) {
    return reader->buffer + (offset - reader->start);
  }
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  reader->start = offset;
  reader->filled = 0;
  if (!SetFilePointerEx(reader->file, at, nullptr, FILE_BEGIN)) return nullptr;
  while (reader->filled < sizeof(reader->buffer)) {
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(sizeof(reader->buffer) - reader->filled);
    if (!ReadFile(reader->file, reader->buffer + reader->filled, wanted, &got, nullptr) || got == 0) {
      break;
    }
    reader->filled += got;
  }
  return reader->filled >= bytes ? reader->buffer : nullptr;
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
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kPictureUnreadable;
  LARGE_INTEGER file_size;
  if (!GetFileSizeEx(file, &file_size) || file_size.QuadPart <= 0) {
    CloseHandle(file);
    return kPictureUnreadable;
  }
  FileReader* reader = static_cast<FileReader*>(LocalAlloc(LMEM_FIXED, sizeof(FileReader)));
  if (reader == nullptr) {
    CloseHandle(file);
    return kPictureNoMemory;
  }
  reader->file = file;
  reader->start = 0;
  reader->filled = 0;
  const PngSource source = {ViewFile, reader, static_cast<uint64_t>(file_size.QuadPart)};
  PngPicture picture;
  const PngResult decoded = DecodePngSource(&source, &kLocalAllocator, &picture);
  LocalFree(reader);
  CloseHandle(file);
  switch (decoded) {
    case kPngOk: break;
    case kPngNoMemory: return kPictureNoMemory;
    case kPngTooLarge: return kPictureTooLarge;
    default: return kPictureBadFile;
  }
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
