/*
 * Decodes a PNG held in memory, turns the decoder's result into a verdict and describes the
 * picture as a bitmap layout; decoding and release share one heap allocator.
 */
#include "import/png_picture.h"

#include <cstdlib>

static void* AllocateHeap(void*, size_t bytes) { return std::malloc(bytes); }
static void ReleaseHeap(void*, void* block) { std::free(block); }

static const PngAllocator kHeapAllocator = {AllocateHeap, ReleaseHeap, nullptr};

DibVerdict DecodePngPicture(const uint8_t* file, size_t size, PngPicture* picture,
                            DibLayout* layout) {
  // DecodePng leaves *picture unwritten when it fails, so a release after a failure finds this
  // null and frees nothing.
  picture->pixels = nullptr;
  switch (DecodePng(file, size, &kHeapAllocator, picture)) {
    case kPngOk: break;
    case kPngTooLarge: return DibBadSize;
    case kPngNoMemory: return DibNoMemory;
    default: return DibUnusable;
  }
  // The pixels are already allocated here, so this refusal has to free them.
  if (picture->width > kMaxCanvasSide || picture->height > kMaxCanvasSide) {
    ReleasePngPicture(picture);
    return DibBadSize;
  }
  // Bottom-up rows padded to 32 bits, as a BI_RGB bitmap's.
  *layout = {};
  layout->width = picture->width;
  layout->height = picture->height;
  layout->top_down = false;
  layout->bits = static_cast<uint16_t>(picture->bits);
  layout->compression = kDibRgb;
  layout->colours = picture->colour_count;
  layout->colour_table = picture->colours;
  layout->header_bytes = 0;
  if (picture->bits == 24) {
    // Blue is the lowest byte, matching the BGR triples the decoder writes.
    layout->masks[0] = 0xFF0000, layout->masks[1] = 0xFF00, layout->masks[2] = 0xFF;
  }
  return DibUsable;
}

void ReleasePngPicture(PngPicture* picture) { ReleasePngPicture(&kHeapAllocator, picture); }
