#include "import/packed_dib.h"

#include <cstring>

#include "canvas/row_expand.h"

static uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

static uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A mask is one run of set bits within the pixel's bits; 0 means the
// channel is absent.
static bool MaskUsable(uint32_t mask, uint16_t bits) {
  if (bits < 32 && mask >> bits != 0) return false;
  if (mask == 0) return true;
  const uint32_t low = mask & (~mask + 1);
  return ((mask + low) & mask) == 0;
}

bool DibSidesOverLimit(const uint8_t* header, size_t size) {
  if (header == nullptr || size < 12) return false;
  const int64_t width = static_cast<int32_t>(Read32(header + 4));
  const int64_t height = static_cast<int32_t>(Read32(header + 8));
  const int64_t rows = height < 0 ? -height : height;
  return width > kMaxCanvasSide || rows > kMaxCanvasSide;
}

DibVerdict ReadDibHeader(const uint8_t* header, size_t size, DibLayout* layout) {
  if (header == nullptr || size < 4) return DibUnusable;
  // BITMAPINFOHEADER and its longer kinds (V2 52, V3 56, V4 108, V5 124)
  // share their first 40 bytes; 52 and more hold the masks; the colour
  // table follows the header, whatever its length.
  const uint32_t bi_size = Read32(header);
  if (bi_size != 40 && bi_size != 52 && bi_size != 56 && bi_size != 108 && bi_size != 124) {
    return DibUnusable;
  }
  if (size < bi_size) return DibUnusable;
  const int64_t width = static_cast<int32_t>(Read32(header + 4));
  const int64_t height = static_cast<int32_t>(Read32(header + 8));
  const uint16_t bits = Read16(header + 14);
  const uint32_t compression = Read32(header + 16);
  const uint32_t clr_used = Read32(header + 32);

  const bool true_colour = bits == 16 || bits == 24 || bits == 32;
  if (bits >= 9 && !true_colour) return DibTooManyColours;
  if (bits != 1 && bits != 4 && bits != 8 && !true_colour) return DibUnusable;
  const bool rle = compression == kDibRle8 || compression == kDibRle4;
  const bool fields = compression == kDibBitfields && (bits == 16 || bits == 32);
  const bool known = compression == kDibRgb || (compression == kDibRle8 && bits == 8) ||
                     (compression == kDibRle4 && bits == 4) || fields;
  if (!known) return DibUnusable;
  // In 64 bits, so that -INT_MIN is a plain number too.
  const int64_t rows = height < 0 ? -height : height;
  if (width <= 0 || width > kMaxCanvasSide || rows == 0 || rows > kMaxCanvasSide) {
    return DibBadSize;
  }
  // Run-length data is always stored bottom-up.
  if (rle && height < 0) return DibUnusable;

  uint32_t masks[4] = {0, 0, 0, 0};
  size_t mask_bytes = 0;
  if (fields) {
    // After a 40-byte header the three masks follow it; longer headers hold
    // them, and from 56 bytes on an alpha mask too.
    if (bi_size == 40) mask_bytes = 12;
    if (size < bi_size + mask_bytes) return DibUnusable;
    const uint8_t* at = header + 40;
    for (int i = 0; i < 3; ++i) masks[i] = Read32(at + 4 * i);
    if (bi_size >= 56) masks[3] = Read32(at + 12);
    for (uint32_t mask : masks) {
      if (!MaskUsable(mask, bits)) return DibUnusable;
    }
    if ((masks[0] | masks[1] | masks[2]) == 0) return DibUnusable;
  } else if (bits == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (bits == 24 || bits == 32) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    if (bits == 32) masks[3] = 0xFF000000;
  }

  // A table longer than the pixels can use is stepped over whole: the rows
  // of a clipboard block come after all of it.
  const uint32_t full = true_colour ? 0 : 1u << bits;
  const uint64_t entries = clr_used != 0 ? clr_used : full;
  const uint32_t colours = true_colour ? 0 : entries < full ? static_cast<uint32_t>(entries) : full;
  const uint64_t header_bytes = uint64_t{bi_size} + mask_bytes + 4 * entries;
  if (size < header_bytes) return DibUnusable;

  layout->width = static_cast<uint32_t>(width);
  layout->height = static_cast<uint32_t>(rows);
  layout->top_down = height < 0;
  layout->bits = bits;
  layout->compression = compression;
  layout->colours = colours;
  layout->colour_table = header + bi_size + mask_bytes;
  layout->header_bytes = static_cast<size_t>(header_bytes);
  std::memcpy(layout->masks, masks, sizeof masks);
  return DibUsable;
}

DibVerdict CheckDibRows(const DibLayout& layout, size_t pixel_bytes) {
  if (layout.compression == kDibRle8 || layout.compression == kDibRle4) {
    return pixel_bytes >= 2 ? DibUsable : DibUnusable;
  }
  // At most 4 × 65535 × 65535 × 4 bytes: no overflow in 64 bits.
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
  if (stride != RowStride(layout.width) || layout.bits > 8) return;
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

// ---------------------------------------------------------------- true colour

static uint32_t ReadPixel(const uint8_t* p, uint16_t bits) {
  if (bits == 16) return Read16(p);
  if (bits == 24) return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16;
  return Read32(p);
}

// Picture row y (0 = top) as 0x00RRGGBB, alpha put over white.
static void ReadTrueColourRow(const void* source, uint32_t y, uint32_t* rgb) {
  const DibPicture& p = *static_cast<const DibPicture*>(source);
  const DibLayout& l = p.layout;
  const size_t stride = static_cast<size_t>(PackedRowStride(l.width, l.bits));
  const uint32_t r = l.top_down ? y : l.height - 1 - y;
  const uint8_t* s = p.rows + r * stride;
  const size_t step = l.bits / 8;
  if (l.bits == 24) {  // the common case, and the PNG plug-in's
    for (uint32_t x = 0; x < l.width; ++x, s += 3) {
      rgb[x] = static_cast<uint32_t>(s[2]) << 16 | s[1] << 8 | s[0];
    }
    return;
  }
  for (uint32_t x = 0; x < l.width; ++x, s += step) {
    const uint32_t v = ReadPixel(s, l.bits);
    uint32_t c[4];
    for (int i = 0; i < 4; ++i) c[i] = p.scale[i][((v & l.masks[i]) >> p.shift[i]) >> p.drop[i]];
    if (p.alpha) {
      for (int i = 0; i < 3; ++i) c[i] = OverWhite(c[i], c[3]);
    }
    rgb[x] = c[0] << 16 | c[1] << 8 | c[2];
  }
}

// Shift, loss and scale of each channel: a channel of n <= 8 bits is spread
// over 0..255 with rounding (5 bits: 31 gives 255), a wider one keeps its
// top 8 bits.
static void PlanChannels(DibPicture* p) {
  for (int i = 0; i < 4; ++i) {
    const uint32_t mask = p->layout.masks[i];
    int shift = 0, width = 0;
    while (mask != 0 && (mask >> shift & 1) == 0) ++shift;
    while (shift + width < 32 && (mask >> (shift + width) & 1) != 0) ++width;
    p->shift[i] = static_cast<uint8_t>(shift);
    p->drop[i] = static_cast<uint8_t>(width > 8 ? width - 8 : 0);
    const uint32_t top = width == 0 ? 0 : width >= 8 ? 255 : (1u << width) - 1;
    for (uint32_t v = 0; v < 256; ++v) {
      // An absent alpha reads as opaque; the other absent channels as 0.
      const uint32_t value = top == 0  ? (i == 3 ? 255 : 0)
                             : v > top ? 255
                                       : (v * 255 + top / 2) / top;
      p->scale[i][v] = static_cast<uint8_t>(value);
    }
  }
}

// Alpha counts only when some pixel has a non-zero alpha value: many
// programs leave the fourth byte of a 32-bit pixel 0 for opaque.
static bool AnyAlpha(const DibPicture& p) {
  const DibLayout& l = p.layout;
  if (l.masks[3] == 0) return false;
  const size_t stride = static_cast<size_t>(PackedRowStride(l.width, l.bits));
  const size_t step = l.bits / 8;
  for (uint32_t r = 0; r < l.height; ++r) {
    const uint8_t* s = p.rows + r * stride;
    for (uint32_t x = 0; x < l.width; ++x, s += step) {
      if ((ReadPixel(s, l.bits) & l.masks[3]) != 0) return true;
    }
  }
  return false;
}

static TrueColourPicture PictureOf(const DibPicture* p) {
  return {p->layout.width, p->layout.height, ReadTrueColourRow, p};
}

DibVerdict PrepareDibPicture(const DibLayout& layout, const uint8_t* rows, size_t row_bytes,
                             DibPicture* picture, const ReduceProgress* progress) {
  std::memset(picture, 0, sizeof *picture);
  picture->layout = layout;
  picture->rows = rows;
  picture->row_bytes = row_bytes;
  if (layout.bits <= 8) return DibUsable;
  PlanChannels(picture);
  picture->alpha = AnyAlpha(*picture);
  if (!picture->alpha) {
    for (uint32_t v = 0; v < 256; ++v) picture->scale[3][v] = 255;
  }
  if (!PlanColourReduction(PictureOf(picture), &picture->reduction, progress)) return DibNoMemory;
  return DibUsable;
}

void CopyDibPicture(DibPicture* picture, PaletteEntry palette[kPaletteEntries], uint8_t* dst,
                    uint32_t canvas_width, const ReduceProgress* progress) {
  const DibLayout& layout = picture->layout;
  if (layout.bits <= 8) {
    CopyDibPalette(layout, palette);
    CopyDibRows(layout, picture->rows, picture->row_bytes, dst, canvas_width);
    return;
  }
  if (canvas_width < layout.width || RowStride(canvas_width) != RowStride(layout.width)) return;
  const ColourReduction& reduction = picture->reduction;
  std::memcpy(palette, reduction.palette, sizeof(PaletteEntry) * kPaletteEntries);
  MapColourReduction(PictureOf(picture), &picture->reduction, dst, canvas_width, progress);
}

void ReleaseDibPicture(DibPicture* picture) { ReleaseColourReduction(&picture->reduction); }
