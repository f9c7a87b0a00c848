/*
 * Turns picture coordinates into offsets in a bottom-up buffer with padded rows, and fills the
 * first palette.
 */
#include "canvas/canvas_layout.h"

#include <cstring>

uint32_t RowStride(uint32_t width) { return (width + 3u) & ~3u; }

size_t PixelBytes(uint32_t width, uint32_t height) {
  const uint64_t bytes = static_cast<uint64_t>(RowStride(width)) * height;
  if (width == 0 || width > kMaxCanvasSide || bytes > SIZE_MAX) return 0;
  return static_cast<size_t>(bytes);
}

size_t PixelOffset(uint32_t width, uint32_t height, uint32_t x, uint32_t y) {
  // At 600 x 704, column 5 of row 0 lies at 703 * 600 + 5 = 421805.
  return static_cast<size_t>(height - 1 - y) * RowStride(width) + x;
}

void FillStartPalette(PaletteEntry palette[kPaletteEntries]) {
  std::memset(palette, 0, sizeof(PaletteEntry) * kPaletteEntries);
  palette[1] = {0x78, 0x78, 0x78, 0};
  palette[255] = {0xFF, 0xFF, 0xFF, 0};
}
