#include "canvas/pixel_ops.h"

#include <cstring>

const uint8_t LineArtCurve[256] = {
    0,   0,   1,   1,   2,   2,   3,   3,   4,   4,   5,   5,   6,   6,   7,   7,
    8,   8,   9,   9,   10,  10,  11,  12,  12,  13,  13,  14,  14,  15,  15,  16,
    16,  17,  17,  18,  18,  19,  20,  20,  21,  21,  22,  22,  23,  23,  24,  24,
    25,  26,  26,  27,  27,  28,  28,  29,  30,  30,  31,  31,  32,  32,  33,  34,
    34,  35,  35,  36,  36,  37,  38,  38,  39,  39,  40,  41,  41,  42,  42,  43,
    44,  44,  45,  45,  46,  47,  47,  48,  48,  49,  50,  50,  51,  52,  52,  53,
    53,  54,  55,  55,  56,  57,  57,  58,  59,  59,  60,  61,  61,  62,  63,  63,
    64,  65,  65,  66,  67,  67,  68,  69,  69,  70,  71,  71,  72,  73,  73,  74,
    75,  76,  76,  77,  78,  78,  79,  80,  81,  81,  82,  83,  84,  84,  85,  86,
    87,  87,  88,  89,  90,  90,  91,  92,  93,  94,  94,  95,  96,  97,  98,  98,
    99,  100, 101, 102, 103, 103, 104, 105, 106, 107, 108, 109, 109, 110, 111, 112,
    113, 114, 115, 116, 117, 118, 119, 119, 120, 121, 122, 123, 124, 125, 126, 127,
    128, 129, 130, 131, 132, 133, 134, 135, 137, 138, 139, 140, 141, 142, 143, 144,
    145, 147, 148, 149, 150, 151, 153, 154, 155, 156, 158, 159, 160, 162, 163, 164,
    166, 167, 169, 170, 172, 173, 175, 176, 178, 180, 181, 183, 185, 187, 189, 191,
    193, 195, 197, 199, 201, 205, 206, 210, 213, 217, 219, 223, 228, 232, 240, 255,
};

static size_t CanvasBytes(uint32_t width, uint32_t height) {
  return static_cast<size_t>(RowStride(width)) * height;
}

static uint64_t Load64(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

static void Store64(uint8_t* p, uint64_t w) { std::memcpy(p, &w, sizeof w); }

static uint32_t Load32(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

static void Store32(uint8_t* p, uint32_t w) { std::memcpy(p, &w, sizeof w); }

// Exchanges the 16 bytes at lo with the 16 bytes that end at hi, each
// reversed: byte-swapped 64-bit words, all loaded before any is stored.
static void Swap16Ends(uint8_t* lo, uint8_t* hi) {
  const uint64_t a0 = Load64(lo), a1 = Load64(lo + 8);
  const uint64_t b0 = Load64(hi - 8), b1 = Load64(hi - 16);
  Store64(lo, __builtin_bswap64(b0));
  Store64(lo + 8, __builtin_bswap64(b1));
  Store64(hi - 8, __builtin_bswap64(a0));
  Store64(hi - 16, __builtin_bswap64(a1));
}

// The same for 8 bytes at each end; the two words may overlap (n of 8 to
// 15 in the middle of a row): both stores put the same byte there.
static void Swap8Ends(uint8_t* lo, uint8_t* hi) {
  const uint64_t a = Load64(lo), b = Load64(hi - 8);
  Store64(lo, __builtin_bswap64(b));
  Store64(hi - 8, __builtin_bswap64(a));
}

// Reverses n bytes in place from both ends: 32 bytes from each end per step
// (two independent exchanges), then 16 and 8; the last 4 to 15 bytes in the
// middle by two words that may overlap, the last 2 or 3 by one exchange.
static void ReverseBytes(uint8_t* lo, size_t n) {
  uint8_t* hi = lo + n;
  for (; n >= 64; n -= 64, lo += 32, hi -= 32) {
    Swap16Ends(lo, hi);
    Swap16Ends(lo + 16, hi - 16);
  }
  if (n >= 32) {
    Swap16Ends(lo, hi);
    lo += 16;
    hi -= 16;
    n -= 32;
  }
  if (n >= 16) {
    Swap8Ends(lo, hi);
    lo += 8;
    hi -= 8;
    n -= 16;
  }
  if (n >= 8) {
    Swap8Ends(lo, hi);
  } else if (n >= 4) {
    const uint32_t a = Load32(lo), b = Load32(hi - 4);
    Store32(lo, __builtin_bswap32(b));
    Store32(hi - 4, __builtin_bswap32(a));
  } else if (n >= 2) {
    const uint8_t t = lo[0];
    lo[0] = hi[-1];
    hi[-1] = t;
  }
}

void MirrorRows(uint8_t* pixels, uint32_t width, uint32_t height) {
  const size_t stride = RowStride(width);
  for (uint32_t r = 0; r < height; ++r) ReverseBytes(pixels + r * stride, width);
}

static uint16_t Load16(const uint8_t* p) {
  uint16_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

static void Store16(uint8_t* p, uint16_t w) { std::memcpy(p, &w, sizeof w); }

// p[i] = table[p[i]] for n bytes. The bytes go two at a time through a table
// of all 65536 byte pairs, built from table at the start (a few microseconds,
// against a lookup per byte that takes several times as long as copying the
// bytes); four independent pairs per step. A pair is looked up by the value
// it loads as, and stored the same way, so the byte order of the machine
// does not matter. The table is 128 KiB of stack, released on return.
static void LookUpBytes(uint8_t* p, size_t n, const uint8_t table[256]) {
  uint16_t pairs[65536];
  for (uint32_t hi = 0; hi < 256; ++hi) {
    uint16_t* row = pairs + (hi << 8);
    for (uint32_t lo = 0; lo < 256; ++lo) {
      // Pair value hi << 8 | lo: byte lo in the low half, hi in the high.
      row[lo] = static_cast<uint16_t>(table[hi] << 8 | table[lo]);
    }
  }
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint16_t a = pairs[Load16(p + i)], b = pairs[Load16(p + i + 2)];
    const uint16_t c = pairs[Load16(p + i + 4)], d = pairs[Load16(p + i + 6)];
    Store16(p + i, a);
    Store16(p + i + 2, b);
    Store16(p + i + 4, c);
    Store16(p + i + 6, d);
  }
  for (; i < n; ++i) p[i] = table[p[i]];
}

static void SetGreyRamp(PaletteEntry palette[kPaletteEntries]) {
  for (int i = 0; i < kPaletteEntries; ++i) {
    const uint8_t v = static_cast<uint8_t>(i);
    palette[i] = {v, v, v, 0};
  }
}

void GreyRampMap(const PaletteEntry palette[kPaletteEntries], uint8_t map[256]) {
  for (int i = 0; i < 256; ++i) map[i] = palette[i].green;
}

void LineArtMap(const PaletteEntry palette[kPaletteEntries], uint8_t map[256]) {
  for (int i = 0; i < 256; ++i) map[i] = LineArtCurve[palette[i].green];
}

void ConvertToGreyRamp(uint8_t* pixels, uint32_t width, uint32_t height,
                       PaletteEntry palette[kPaletteEntries]) {
  // The greens are taken out first, so every byte sees the old palette.
  uint8_t green[256];
  GreyRampMap(palette, green);
  LookUpBytes(pixels, CanvasBytes(width, height), green);
  SetGreyRamp(palette);
}

void ApplyLineArtCurveToRows(uint8_t* pixels, uint32_t width, uint32_t height,
                             PaletteEntry palette[kPaletteEntries]) {
  // The grey conversion and the curve are both lookups, so one pass through
  // their composition gives the same bytes as the two passes.
  uint8_t curve[256];
  LineArtMap(palette, curve);
  LookUpBytes(pixels, CanvasBytes(width, height), curve);
  SetGreyRamp(palette);
}

void FillRows(uint8_t* pixels, uint32_t width, uint32_t height) {
  std::memset(pixels, 255, CanvasBytes(width, height));
}

uint8_t WhiteEntry(const PaletteEntry palette[kPaletteEntries]) {
  const auto away = [](const PaletteEntry& e) {
    const int r = 255 - e.red, g = 255 - e.green, b = 255 - e.blue;
    return r * r + g * g + b * b;
  };
  if (away(palette[255]) == 0) return 255;
  int best = 0;
  for (int i = 1; i < kPaletteEntries; ++i) {
    if (away(palette[i]) < away(palette[best])) best = i;
  }
  return static_cast<uint8_t>(best);
}

void ResizeRows(const uint8_t* old_pixels, uint32_t old_width, uint32_t old_height,
                uint8_t* new_pixels, uint32_t new_width, uint32_t new_height, uint8_t fill) {
  const size_t old_stride = RowStride(old_width);
  const size_t new_stride = RowStride(new_width);
  const size_t kept = old_width < new_width ? old_width : new_width;
  std::memset(new_pixels, fill, CanvasBytes(new_width, new_height));
  // Picture row y (0 = top) is memory row height - 1 - y in both canvases.
  for (uint32_t y = 0; y < old_height && y < new_height; ++y) {
    std::memcpy(new_pixels + (new_height - 1 - y) * new_stride,
                old_pixels + (old_height - 1 - y) * old_stride, kept);
  }
}

void CopyRectRows(const uint8_t* pixels, uint32_t width, uint32_t height, const CanvasRect& rect,
                  uint8_t* rows) {
  const size_t stride = RowStride(width);
  const uint32_t rect_width = static_cast<uint32_t>(rect.right - rect.left);
  const uint32_t rect_height = static_cast<uint32_t>(rect.bottom - rect.top);
  // Picture row y is memory row height - 1 - y; the rectangle's bottom row
  // comes first.
  const uint8_t* bottom_row = pixels + (height - static_cast<uint32_t>(rect.bottom)) * stride;
  if (rect_width == width) {
    std::memcpy(rows, bottom_row, stride * rect_height);
    return;
  }
  const size_t rect_stride = RowStride(rect_width);
  for (uint32_t r = 0; r < rect_height; ++r) {
    std::memcpy(rows + r * rect_stride, bottom_row + r * stride + rect.left, rect_width);
  }
}
