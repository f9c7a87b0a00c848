#include "import/packed_dib.h"

#include <cstring>

#include "canvas/row_expand.h"

static uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

static uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

DibVerdict ReadDibHeader(const uint8_t* header, size_t size, DibLayout* layout) {
  if (header == nullptr || size < 4) return DibUnusable;
  // BITMAPINFOHEADER, BITMAPV4HEADER and BITMAPV5HEADER share their first 40
  // bytes; the colour table follows the header, whatever its length.
  const uint32_t bi_size = Read32(header);
  if (bi_size != 40 && bi_size != 108 && bi_size != 124) return DibUnusable;
  if (size < bi_size) return DibUnusable;
  const int64_t width = static_cast<int32_t>(Read32(header + 4));
  const int64_t height = static_cast<int32_t>(Read32(header + 8));
  const uint16_t bits = Read16(header + 14);
  const uint32_t compression = Read32(header + 16);
  const uint32_t clr_used = Read32(header + 32);

  if (bits >= 9) return DibTooManyColours;
  if (bits != 1 && bits != 4 && bits != 8) return DibUnusable;
  const bool rle = compression == kDibRle8 || compression == kDibRle4;
  const bool known = compression == kDibRgb || (compression == kDibRle8 && bits == 8) ||
                     (compression == kDibRle4 && bits == 4);
  if (!known) return DibUnusable;
  // In 64 bits, so that -INT_MIN is a plain number too.
  const int64_t rows = height < 0 ? -height : height;
  if (width <= 0 || width > kMaxCanvasSide || rows == 0 || rows > kMaxCanvasSide) {
    return DibBadSize;
  }
  // Run-length data is always stored bottom-up.
  if (rle && height < 0) return DibUnusable;

  const uint32_t full = 1u << bits;
  const uint32_t colours = clr_used >= 1 && clr_used <= full ? clr_used : full;
  const size_t header_bytes = static_cast<size_t>(bi_size) + 4 * static_cast<size_t>(colours);
  if (size < header_bytes) return DibUnusable;

  layout->width = static_cast<uint32_t>(width);
  layout->height = static_cast<uint32_t>(rows);
  layout->top_down = height < 0;
  layout->bits = bits;
  layout->compression = compression;
  layout->colours = colours;
  layout->colour_table = header + bi_size;
  layout->header_bytes = header_bytes;
  return DibUsable;
}

DibVerdict CheckDibRows(const DibLayout& layout, size_t pixel_bytes) {
  if (layout.compression != kDibRgb) return pixel_bytes >= 2 ? DibUsable : DibUnusable;
  // At most 4 × 65535 × 65535 bytes: no overflow in 64 bits.
  const uint64_t needed = PackedRowStride(layout.width, layout.bits) * layout.height;
  return needed <= pixel_bytes ? DibUsable : DibUnusable;
}

void CopyDibPalette(const DibLayout& layout, PaletteEntry palette[kPaletteEntries]) {
  for (uint32_t i = 0; i < layout.colours; ++i) {
    const uint8_t* entry = layout.colour_table + 4 * i;
    palette[i] = {entry[0], entry[1], entry[2], 0};
  }
}

// Writes count pixels from column *x of row on, clipped at the canvas width;
// 4-bit runs alternate the high and the low nibble of value.
static void PutRun(uint8_t* row, uint32_t* x, uint32_t width, uint32_t count, uint8_t value,
                   bool nibbles) {
  const uint32_t room = width - *x;
  const uint32_t n = count < room ? count : room;
  if (nibbles) {
    const uint8_t pair[2] = {static_cast<uint8_t>(value >> 4), static_cast<uint8_t>(value & 0x0F)};
    for (uint32_t k = 0; k < n; ++k) row[*x + k] = pair[k & 1];
  } else {
    std::memset(row + *x, value, n);
  }
  *x += n;
}

// Absolute run: count pixels stored as they are, then padding to 16 bits.
// Returns the data bytes used, or 0 when the data ends inside the run.
static size_t PutAbsolute(uint8_t* row, uint32_t* x, uint32_t width, uint32_t count,
                          const uint8_t* data, size_t left, bool nibbles) {
  const size_t bytes = nibbles ? (count + 1) / 2 : count;
  const size_t stored = bytes < left ? bytes : left;
  const size_t pixels = nibbles ? stored * 2 : stored;
  const uint32_t room = width - *x;
  const size_t n = pixels < count ? pixels : count;
  const size_t put = n < room ? n : room;
  for (size_t k = 0; k < put; ++k) {
    const uint8_t b = data[nibbles ? k / 2 : k];
    row[*x + k] = !nibbles ? b : (k & 1) != 0 ? b & 0x0F : b >> 4;
  }
  *x += static_cast<uint32_t>(put);
  if (stored < bytes) return 0;
  const size_t padded = bytes + (bytes & 1);
  return padded < left ? padded : left;
}

static void DecodeRle(const DibLayout& layout, const uint8_t* data, size_t size, uint8_t* dst,
                      uint32_t width) {
  const size_t stride = RowStride(width);
  std::memset(dst, 0, stride * layout.height);
  const bool nibbles = layout.compression == kDibRle4;
  // x stays within 0..width: a run or move past the right edge is clipped.
  uint32_t x = 0, y = 0;
  size_t i = 0;
  while (y < layout.height && size - i >= 2) {
    const uint8_t count = data[i], value = data[i + 1];
    i += 2;
    uint8_t* row = dst + y * stride;
    if (count != 0) {
      PutRun(row, &x, width, count, value, nibbles);
    } else if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      return;
    } else if (value == 2) {  // move right and up
      if (size - i < 2) return;
      const uint32_t right = width - x;
      x += data[i] < right ? data[i] : right;
      y += data[i + 1];
      i += 2;
    } else {
      const size_t used = PutAbsolute(row, &x, width, value, data + i, size - i, nibbles);
      if (used == 0) return;
      i += used;
    }
  }
}

void CopyDibRows(const DibLayout& layout, const uint8_t* rows, size_t row_bytes, uint8_t* dst,
                 uint32_t canvas_width) {
  const size_t stride = RowStride(canvas_width);
  if (stride != RowStride(layout.width)) return;
  if (layout.compression != kDibRgb) {
    DecodeRle(layout, rows, row_bytes, dst, canvas_width);
    return;
  }
  const size_t src_stride = static_cast<size_t>(PackedRowStride(layout.width, layout.bits));
  const size_t held = row_bytes / src_stride;
  const uint32_t count = held < layout.height ? static_cast<uint32_t>(held) : layout.height;
  for (uint32_t r = 0; r < count; ++r) {
    // Source row r is picture row r from the top (top-down) or the bottom.
    const uint32_t to = layout.top_down ? layout.height - 1 - r : r;
    const uint8_t* s = rows + r * src_stride;
    uint8_t* d = dst + to * stride;
    if (layout.bits == 8) {
      std::memcpy(d, s, stride);
    } else if (layout.bits == 4) {
      Expand4BppRows(d, s, canvas_width, 1);
    } else {
      Expand1BppRows(d, s, canvas_width, 1);
    }
  }
}
