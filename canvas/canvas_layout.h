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
