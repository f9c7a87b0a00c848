/*
 * Computes sizes and offsets in the padded, bottom-up pixel memory, fills the start palette and
 * does the rectangle arithmetic, all without shared state. RectBetween may return an empty
 * rectangle, which FrameBands turns into no bands.
 */
#include "common/canvas_layout.h"

#include <cstring>

uint32_t RowStride(uint32_t width) { return (width + 3u) & ~3u; }

size_t PixelBytes(uint32_t width, uint32_t height) {
  const uint64_t bytes = static_cast<uint64_t>(RowStride(width)) * height;
  // The width limit also rejects widths so large that the rounding in RowStride wrapped.
  if (width == 0 || width > kMaxCanvasSide || bytes > SIZE_MAX) return 0;
  return static_cast<size_t>(bytes);
}

size_t PixelOffset(uint32_t width, uint32_t height, uint32_t x, uint32_t y) {
  // Needs y < height, or the unsigned subtraction wraps. On a 5 × 3 canvas, pixel (2, 0) is at 2 *
  // 8 + 2 = 18.
  return static_cast<size_t>(height - 1 - y) * RowStride(width) + x;
}

void FillStartPalette(PaletteEntry palette[kPaletteEntries]) {
  std::memset(palette, 0, sizeof(PaletteEntry) * kPaletteEntries);
  palette[1] = {0x78, 0x78, 0x78, 0};
  palette[255] = {0xFF, 0xFF, 0xFF, 0};
}

bool IsEmptyRect(const CanvasRect& rect) {
  return rect.right <= rect.left || rect.bottom <= rect.top;
}

static int32_t Clamp(int64_t value, int32_t high) {
  return static_cast<int32_t>(value < 0 ? 0 : value > high ? high : value);
}

CanvasRect RectBetween(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width,
                       int32_t height) {
  // In 64 bits: the last column + 1 must not wrap for the largest corner.
  const int64_t right = int64_t{x0 < x1 ? x1 : x0} + 1;
  const int64_t bottom = int64_t{y0 < y1 ? y1 : y0} + 1;
  // Two corners off the same side clamp to one edge: columns -5 and -2 give left 0 and right 0, an
  // empty rectangle.
  return {Clamp(x0 < x1 ? x0 : x1, width), Clamp(y0 < y1 ? y0 : y1, height),
          Clamp(right, width), Clamp(bottom, height)};
}

int FrameBands(const CanvasRect& r, int32_t line, CanvasRect bands[4]) {
  if (IsEmptyRect(r) || line < 1) return 0;
  if (r.right - r.left <= 2 * line || r.bottom - r.top <= 2 * line) {
    bands[0] = r;
    return 1;
  }
  const int32_t inner_top = r.top + line;
  const int32_t inner_bottom = r.bottom - line;
  // Top and bottom take the corners, so the side bands span only the rows between.
  bands[0] = {r.left, r.top, r.right, inner_top};
  bands[1] = {r.left, inner_bottom, r.right, r.bottom};
  bands[2] = {r.left, inner_top, r.left + line, inner_bottom};
  bands[3] = {r.right - line, inner_top, r.right, inner_bottom};
  return 4;
}
