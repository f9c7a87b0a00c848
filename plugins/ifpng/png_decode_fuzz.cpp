// Fuzz target: any bytes through the decoder, then the same bytes with
// every chunk CRC made right (else nearly every mutation stops at a CRC and
// the inflate, filter and Adam7 code is seldom reached). A decoded picture
// must be consistent and wholly readable; nothing may stay allocated.
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "plugins/ifpng/png_decode.h"

namespace {

struct Counter {
  long live;
};

void* CountedAllocate(void* context, size_t bytes) {
  void* block = malloc(bytes);
  if (block != nullptr) ++static_cast<Counter*>(context)->live;
  return block;
}

void CountedRelease(void* context, void* block) {
  --static_cast<Counter*>(context)->live;
  free(block);
}

void Check(bool condition) {
  if (!condition) abort();
}

uint32_t LoadBigEndian(const uint8_t* at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

// Rewrites the CRC of every whole chunk after the signature; true when one
// was wrong.
bool FixCrcs(uint8_t* file, size_t size) {
  bool changed = false;
  size_t at = 8;
  while (size >= 12 && at <= size - 12) {
    const uint32_t length = LoadBigEndian(file + at);
    if (length > size - at - 12) break;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, file + at + 4, length + 4));
    uint8_t* stored = file + at + 8 + length;
    if (LoadBigEndian(stored) != crc) {
      changed = true;
      for (int i = 0; i < 4; ++i) stored[i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    }
    at += 12 + size_t{length};
  }
  return changed;
}

void Decode(const uint8_t* data, size_t size) {
  Counter counter{0};
  const PngAllocator allocator{CountedAllocate, CountedRelease, &counter};
  PngPicture picture;
  if (DecodePng(data, size, &allocator, &picture) == kPngOk) {
    Check(picture.bits == 1 || picture.bits == 4 || picture.bits == 8 || picture.bits == 24);
    Check(picture.colour_count == (picture.bits == 24 ? 0u : 1u << picture.bits));
    Check(picture.width >= 1 && picture.width <= kPngMaxSide);
    Check(picture.height >= 1 && picture.height <= kPngMaxSide);
    Check(picture.stride % 4 == 0 && picture.stride * 8 >= size_t{picture.width} * picture.bits &&
          picture.stride * 8 < size_t{picture.width} * picture.bits + 32);
    Check(picture.pixel_bytes == picture.stride * picture.height);
    // Read every byte, so that ASan and MSan see the whole block.
    unsigned sum = 0;
    for (size_t i = 0; i < picture.pixel_bytes; ++i) sum += picture.pixels[i];
    volatile unsigned sink = sum;
    (void)sink;
    ReleasePngPicture(&allocator, &picture);
  }
  Check(counter.live == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Decode(data, size);
  if (size < 8) return 0;
  uint8_t* copy = static_cast<uint8_t*>(malloc(size));
  Check(copy != nullptr);
  memcpy(copy, data, size);
  if (FixCrcs(copy, size)) Decode(copy, size);
  free(copy);
  return 0;
}
