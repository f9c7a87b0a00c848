// The PNG decoder of the image-input plug-in ifPNG.SPi, also built into the
// program for PNG pictures on the clipboard: a whole PNG file in
// memory to a device-independent picture (bottom-up rows, each padded to a
// multiple of 4 bytes; 1, 4 or 8 bits per pixel with a colour table, or 24
// bits BGR). Portable, no platform types; memory comes from an allocator
// that the caller gives, so the plug-in can hand out local memory.
#pragma once

#include <cstddef>
#include <cstdint>

enum PngResult : uint8_t {
  kPngOk,
  kPngBadSignature,  // not a PNG file
  kPngBadChunk,      // a chunk runs past the end of the file, a bad length, type or CRC
  kPngBadOrder,      // IHDR, PLTE, IDAT or IEND missing, repeated or out of place;
                     // an unknown critical chunk
  kPngBadHeader,     // IHDR or PLTE fields that PNG does not allow
  kPngTooLarge,      // a side or a buffer over the limits below
  kPngBadData,       // the zlib stream is broken, ends early, has data after its
                     // end or gives more or fewer bytes than the image needs;
                     // a row with an unknown filter type
  kPngNoMemory,      // the allocator refused
};

// A name for each result, for messages; "?" for a value that is none.
const char* PngResultName(PngResult result);

// Gives and takes back blocks; allocate returns null when it cannot.
struct PngAllocator {
  void* (*allocate)(void* context, size_t bytes);
  void (*release)(void* context, void* block);
  void* context;
};

constexpr uint32_t kPngMaxSide = 65535;
// At most as many pixels as the program's largest canvas, 16384 x 16384, of
// any kind: its own snapshots at every size decode, and the largest picture
// handed over (24 bits) is 768 MiB and a little padding.
constexpr uint64_t kPngMaxPixels = uint64_t{16384} * 16384;
constexpr int kPngMaxColours = 256;

// How each PNG kind is handed over:
//   colour type 3 (palette), depth 1, 4, 8: the same depth, colours from PLTE;
//   grey (type 0), depth 1, 4, 8: the same depth, a grey colour table;
//   depth 2 of either: 4 bits per pixel, the same indices;
//   true colour (2), grey with alpha (4), true colour with alpha (6) and
//   16-bit grey: 24 bits BGR, 16-bit samples cut to their high byte; alpha
//   put over white (in the samples' own precision, rounded), since a
//   picture with transparency is meant to be seen on a page.
// tRNS is put over white the same way: the alphas of palette entries in
// the colour table; the transparent grey of a grey picture as a white
// colour-table entry (16-bit grey: white pixels); the transparent colour of
// a true-colour picture as white pixels. Every other ancillary chunk is
// ignored.
struct PngPicture {
  uint32_t width;
  uint32_t height;
  uint32_t bits;          // 1, 4, 8 or 24
  uint32_t colour_count;  // 2^bits for 1, 4 and 8 bits; 0 for 24 bits
  // BGRX entries, colour_count of them are used. Palette entries beyond the
  // PLTE chunk's, and greys beyond 2^depth, are 0.
  uint8_t colours[kPngMaxColours * 4];
  size_t stride;       // bytes per row: width x bits rounded up to 32 bits
  size_t pixel_bytes;  // stride x height
  // Bottom row first. Bits past the last pixel of a row are 0. The block
  // comes from the allocator and belongs to the caller.
  uint8_t* pixels;
};

// A file read in pieces: view gives `bytes` bytes (1 to kPngViewBytes) at
// `offset`, inside the file's `size` bytes, valid until the next call; null
// when they cannot be read. The decoder asks only for bytes within the file.
struct PngSource {
  const uint8_t* (*view)(void* context, uint64_t offset, size_t bytes);
  void* context;
  uint64_t size;
};

constexpr size_t kPngViewBytes = 64 * 1024;

// Decodes the file of a source: its chunks are walked once for their CRCs
// and order, then the image data is read again as it is inflated, so no
// block of the file's size is needed. Results as DecodePng's.
PngResult DecodePngSource(const PngSource* source, const PngAllocator* allocator,
                          PngPicture* picture);

// Decodes `file_bytes` bytes. On kPngOk *picture is filled and its pixels
// block is the caller's; on any other result *picture is not touched and
// every block taken from the allocator has been given back.
PngResult DecodePng(const uint8_t* file, size_t file_bytes, const PngAllocator* allocator,
                    PngPicture* picture);

// Gives the pixels block back to the allocator and clears the pointer.
void ReleasePngPicture(const PngAllocator* allocator, PngPicture* picture);
