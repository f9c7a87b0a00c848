// Layout of the canvas pixel memory and palette: portable, no platform types.
#pragma once

#include <cstddef>
#include <cstdint>

// One palette entry in the byte order of the platform's RGBQUAD.
struct PaletteEntry {
  uint8_t blue, green, red, reserved;
};

constexpr int kPaletteEntries = 256;
constexpr uint32_t kStartCanvasWidth = 600;
constexpr uint32_t kStartCanvasHeight = 704;
// The View and the scroll positions are 16-bit, so no side may exceed this.
constexpr uint32_t kMaxCanvasSide = 65535;

// Bytes from one row to the next: the width rounded up to a multiple of 4.
uint32_t RowStride(uint32_t width);

// Size of the pixel memory, stride × height; 0 when that cannot be addressed
// in a size_t (a 32-bit program cannot hold 65535 × 65535 bytes).
size_t PixelBytes(uint32_t width, uint32_t height);

// Offset of the pixel in column x of picture row y (0 = top): rows are
// stored bottom-up.
size_t PixelOffset(uint32_t width, uint32_t height, uint32_t x, uint32_t y);

// The start-up palette: entry 1 grey 0x78, entry 255 white, all else black.
void FillStartPalette(PaletteEntry palette[kPaletteEntries]);

// A rectangle of canvas pixels: columns left to right - 1, picture rows top
// to bottom - 1 (0 = the top row). Empty when right <= left or bottom <= top.
struct CanvasRect {
  int32_t left, top, right, bottom;
};

bool IsEmptyRect(const CanvasRect& rect);

// The rectangle whose opposite corners are the pixels (x0, y0) and (x1, y1),
// both inside it, in either order, clipped to a canvas of width × height.
// The corners may lie off the canvas (negative, or beyond its edges).
CanvasRect RectBetween(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width,
                       int32_t height);

// The outline of a rectangle drawn `line` pixels wide, inside it: up to four
// bands (top, bottom, left, right) that together cover every pixel of the
// rectangle less than `line` pixels from one of its edges, each pixel once.
// A rectangle narrower or lower than two lines is covered whole. Returns
// how many bands it wrote into bands[4].
int FrameBands(const CanvasRect& rect, int32_t line, CanvasRect bands[4]);
