// The reader of packed bitmaps, over one table of good and bad blocks. Good
// blocks carry a picture with no symmetry and a colour table whose blue and
// red differ, so flipped rows and swapped channels show.
#include "import/packed_dib.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "canvas/canvas_layout.h"
#include "canvas/row_expand.h"

static void PrintTo(DibVerdict v, std::ostream* os) {
  static const char* const kNames[] = {"DibUsable", "DibUnusable", "DibTooManyColours",
                                       "DibBadSize"};
  *os << (v <= DibBadSize ? kNames[v] : "verdict ") << (v <= DibBadSize ? "" : std::to_string(v));
}

namespace {

using Bytes = std::vector<uint8_t>;

struct DibFields {
  int32_t width, height;
  uint16_t bits;
  uint32_t compression = kDibRgb;
  uint32_t clr_used = 0;
  uint32_t bi_size = 40;
};

void Put16(Bytes* b, size_t at, uint32_t v) {
  (*b)[at] = static_cast<uint8_t>(v);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Picture row y (0 = top), column x, also for the columns after the last
// pixel that a source row holds.
uint8_t Sample(uint32_t x, uint32_t y, uint16_t bits) {
  return static_cast<uint8_t>((x * 3 + y * 5 + x * y * 7 + (x > y ? 1 : 0)) & ((1u << bits) - 1));
}

PaletteEntry TableEntry(uint32_t i) {
  return {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
          static_cast<uint8_t>(i * 37 + 11), 0x5A};
}

PaletteEntry EarlierEntry(uint32_t i) {
  return {0xC0, static_cast<uint8_t>(i), 0x0C, 0};
}

bool Drawable(const DibFields& f) {
  const int64_t rows = f.height < 0 ? -int64_t{f.height} : f.height;
  return f.width > 0 && f.width <= 65535 && rows > 0 && rows <= 65535 && f.bits <= 8;
}

uint32_t TableColours(const DibFields& f) {
  if (f.bits > 8) return 0;
  const uint32_t full = 1u << f.bits;
  return f.clr_used >= 1 && f.clr_used <= full ? f.clr_used : full;
}

// Header (biSize bytes, at least the 40 common ones), colour table and, for
// uncompressed blocks of a drawable size, the rows of the sample picture.
Bytes Block(const DibFields& f, const Bytes& rle = {}) {
  Bytes b(f.bi_size > 40 ? f.bi_size : 40, 0);
  Put32(&b, 0, f.bi_size);
  Put32(&b, 4, static_cast<uint32_t>(f.width));
  Put32(&b, 8, static_cast<uint32_t>(f.height));
  Put16(&b, 12, 1);
  Put16(&b, 14, f.bits);
  Put32(&b, 16, f.compression);
  Put32(&b, 32, f.clr_used);
  for (uint32_t i = 0; i < TableColours(f); ++i) {
    const PaletteEntry e = TableEntry(i);
    b.insert(b.end(), {e.blue, e.green, e.red, e.reserved});
  }
  if (f.compression != kDibRgb) {
    b.insert(b.end(), rle.begin(), rle.end());
    return b;
  }
  if (!Drawable(f)) return b;
  const uint32_t width = static_cast<uint32_t>(f.width);
  const uint32_t height = static_cast<uint32_t>(f.height < 0 ? -f.height : f.height);
  const size_t stride = static_cast<size_t>(PackedRowStride(width, f.bits));
  if (f.bits != 1 && f.bits != 4 && f.bits != 8) {
    b.resize(b.size() + stride * height, 0);
    return b;
  }
  for (uint32_t m = 0; m < height; ++m) {
    const uint32_t y = f.height < 0 ? m : height - 1 - m;
    Bytes row(stride, 0);
    for (uint32_t x = 0; x < stride * 8 / f.bits; ++x) {
      const size_t bit = static_cast<size_t>(x) * f.bits;
      row[bit / 8] |= static_cast<uint8_t>(Sample(x, y, f.bits) << (8 - f.bits - bit % 8));
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// The canvas that the sample picture gives, bottom-up, stride bytes a row.
Bytes SampleCanvas(const DibFields& f) {
  const uint32_t width = static_cast<uint32_t>(f.width);
  const uint32_t height = static_cast<uint32_t>(f.height < 0 ? -f.height : f.height);
  const size_t stride = RowStride(width);
  Bytes canvas(stride * height);
  for (uint32_t m = 0; m < height; ++m) {
    for (uint32_t x = 0; x < stride; ++x) canvas[m * stride + x] = Sample(x, height - 1 - m, f.bits);
  }
  return canvas;
}

Bytes Cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

struct DibCase {
  std::string name;
  Bytes block;
  DibVerdict verdict;
  Bytes canvas;         // expected canvas at the picture width, bottom-up
  Bytes plugin_canvas;  // at the width rounded up to 4, when it differs
};

DibCase Good(const std::string& name, const DibFields& f) {
  return {name, Block(f), DibUsable, SampleCanvas(f), {}};
}

DibCase Bad(const std::string& name, const Bytes& block, DibVerdict verdict) {
  return {name, block, verdict, {}, {}};
}

DibCase Rle(const std::string& name, const DibFields& f, const Bytes& data, const Bytes& canvas,
            const Bytes& plugin_canvas = {}) {
  return {name, Block(f, data), DibUsable, canvas, plugin_canvas};
}

std::vector<DibCase> Cases() {
  const DibFields f8{6, 5, 8};
  const DibFields rle8{6, 3, 8, kDibRle8};
  const DibFields rle4{5, 2, 4, kDibRle4};
  const Bytes full8 = Block(f8);
  std::vector<DibCase> cases = {
      Good("1-bit 33x2", {33, 2, 1}),
      Good("4-bit 5x3", {5, 3, 4}),
      Good("8-bit 601x3", {601, 3, 8}),
      Good("8-bit 6x5", f8),
      Good("8-bit 1x1", {1, 1, 8}),
      Good("8-bit 65535x1", {65535, 1, 8}),
      Good("8-bit biClrUsed 16", {6, 5, 8, kDibRgb, 16}),
      Good("1-bit biClrUsed 3 counts as 2", {9, 3, 1, kDibRgb, 3}),
      Good("4-bit biClrUsed 300 counts as 16", {7, 2, 4, kDibRgb, 300}),
      Good("8-bit top-down", {6, -5, 8}),
      Good("4-bit top-down", {9, -4, 4}),
      Good("1-bit top-down", {33, -3, 1}),
      Good("108-byte header", {7, 3, 4, kDibRgb, 0, 108}),
      Good("124-byte header", {6, 5, 8, kDibRgb, 0, 124}),
      Rle("RLE8 runs, absolute run, move, clipped run", rle8,
          {3, 5, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 2, 1, 2, 7, 10, 9, 0, 1},
          {5, 5, 5, 1, 2, 3, 0, 0, /**/ 0, 0, 0, 0, 0, 0, 0, 0, /**/ 0, 0, 7, 7, 9, 9, 0, 0},
          {5, 5, 5, 1, 2, 3, 0, 0, /**/ 0, 0, 0, 0, 0, 0, 0, 0, /**/ 0, 0, 7, 7, 9, 9, 9, 9}),
      Rle("RLE4 nibble run, padded absolute run, nothing after the end", rle4,
          {5, 0x12, 0, 0, 0, 5, 0xAB, 0xCD, 0xE0, 0, 0, 1, 4, 0x77},
          {1, 2, 1, 2, 1, 0, 0, 0, /**/ 0xA, 0xB, 0xC, 0xD, 0xE, 0, 0, 0}),
      Rle("RLE4 clipped absolute run", {3, 2, 4, kDibRle4}, {0, 4, 0x12, 0x34, 0, 0, 3, 0x5F, 0, 1},
          {1, 2, 3, 0, /**/ 5, 0xF, 5, 0}, {1, 2, 3, 4, /**/ 5, 0xF, 5, 0}),
      Rle("RLE8 data ends inside an absolute run", {4, 2, 8, kDibRle8},
          {4, 6, 0, 0, 0, 4, 1, 2}, {6, 6, 6, 6, /**/ 1, 2, 0, 0}),
      Rle("RLE8 moves beyond the right edge and the top", {4, 2, 8, kDibRle8},
          {0, 2, 3, 0, 5, 8, 0, 2, 255, 0, 2, 9, 0, 0, 1, 4, 0, 2, 0, 5, 1, 3},
          {0, 0, 0, 8, /**/ 4, 0, 0, 0}),
      Rle("RLE8 of only the end", {4, 1, 8, kDibRle8}, {0, 1}, {0, 0, 0, 0}),

      Bad("shorter than the common header", Cut(full8, 39), DibUnusable),
      Bad("shorter than its 108-byte header", Cut(Block({6, 5, 8, kDibRgb, 0, 108}), 100),
          DibUnusable),
      Bad("shorter than the colour table", Cut(full8, 40 + 1023), DibUnusable),
      Bad("8-bit rows one byte short", Cut(full8, full8.size() - 1), DibUnusable),
      Bad("1-bit rows one byte short", Cut(Block({33, 2, 1}), 40 + 8 + 15), DibUnusable),
      Bad("no rows at all", Cut(full8, 40 + 1024), DibUnusable),
      Bad("RLE8 with one data byte", Block(rle8, {0}), DibUnusable),
      Bad("RLE8 top-down", Block({6, -3, 8, kDibRle8}, {0, 1}), DibUnusable),
      Bad("RLE8 with 4 bits", Block({6, 3, 4, kDibRle8}, {0, 1}), DibUnusable),
      Bad("RLE4 with 8 bits", Block({6, 3, 8, kDibRle4}, {0, 1}), DibUnusable),
      Bad("compression 3 (bit fields)", Block({6, 5, 8, 3}, Bytes(120, 0)), DibUnusable),
      Bad("compression 4", Block({6, 5, 8, 4}, Bytes(120, 0)), DibUnusable),
      Bad("biSize 12", Block({6, 5, 8, kDibRgb, 0, 12}), DibUnusable),
      Bad("biSize 56", Block({6, 5, 8, kDibRgb, 0, 56}), DibUnusable),
      Bad("biSize 0", Block({6, 5, 8, kDibRgb, 0, 0}), DibUnusable),
      Bad("empty block", {}, DibUnusable),
      Bad("24-bit, with no rows", Block({6, 5, 24}), DibTooManyColours),
      Bad("16-bit", Block({6, 5, 16}), DibTooManyColours),
      Bad("32-bit", Block({6, 5, 32}), DibTooManyColours),
      Bad("9-bit", Block({6, 5, 9}), DibTooManyColours),
      Bad("24-bit of width 0, compression 3", Block({0, 5, 24, 3}), DibTooManyColours),
      Bad("width 0", Block({0, 5, 8}), DibBadSize),
      Bad("width -1", Block({-1, 5, 8}), DibBadSize),
      Bad("height 0", Block({6, 0, 8}), DibBadSize),
      Bad("width 65536", Block({65536, 1, 8}), DibBadSize),
      Bad("height 65536", Block({1, 65536, 8}), DibBadSize),
      Bad("height -65536", Block({1, -65536, 8}), DibBadSize),
      Bad("height INT_MIN", Block({6, INT_MIN, 8}), DibBadSize),
  };
  for (uint16_t bits : {0, 2, 3, 5, 6, 7}) {
    cases.push_back(Bad(std::to_string(bits) + "-bit", Block({6, 5, bits}), DibUnusable));
  }
  return cases;
}

// Where canvas and want part, with the value found.
testing::AssertionResult SameCanvas(const Bytes& want, const Bytes& got, size_t stride) {
  if (want.size() != got.size()) {
    return testing::AssertionFailure() << "size " << got.size() << ", want " << want.size();
  }
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] != got[i]) {
      return testing::AssertionFailure() << "memory row " << i / stride << " column "
                                         << i % stride << " is " << int{got[i]} << ", want "
                                         << int{want[i]};
    }
  }
  return testing::AssertionSuccess();
}

// Reads block as the paste does (one block, canvas at the picture width) and
// returns the verdict of header and rows.
DibVerdict ReadBlock(const Bytes& block, DibLayout* layout) {
  const DibVerdict v = ReadDibHeader(block.data(), block.size(), layout);
  if (v != DibUsable) return v;
  return CheckDibRows(*layout, block.size() - layout->header_bytes);
}

TEST(PackedDib, TableOfBlocks) {
  for (const DibCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    DibLayout layout{};
    const DibVerdict verdict = ReadBlock(c.block, &layout);
    EXPECT_EQ(c.verdict, verdict);
    if (c.verdict != DibUsable || verdict != DibUsable) continue;

    const int32_t bi_height = static_cast<int32_t>(c.block[8] | c.block[9] << 8 |
                                                   c.block[10] << 16 | c.block[11] << 24);
    EXPECT_EQ(bi_height < 0, layout.top_down);
    const size_t stride = RowStride(layout.width);
    ASSERT_EQ(c.canvas.size(), stride * layout.height);

    // Palette: the table's entries with reserved 0, the rest as they were.
    PaletteEntry palette[kPaletteEntries];
    for (uint32_t i = 0; i < kPaletteEntries; ++i) palette[i] = EarlierEntry(i);
    CopyDibPalette(layout, palette);
    for (uint32_t i = 0; i < kPaletteEntries; ++i) {
      PaletteEntry want = i < layout.colours ? TableEntry(i) : EarlierEntry(i);
      if (i < layout.colours) want.reserved = 0;
      const PaletteEntry& got = palette[i];
      EXPECT_TRUE(std::memcmp(&want, &got, sizeof want) == 0)
          << "entry " << i << " is " << int{got.blue} << "," << int{got.green} << ","
          << int{got.red} << "," << int{got.reserved} << " of " << layout.colours << " colours";
    }

    // Paste: the rows behind the colour table, canvas at the picture width.
    Bytes canvas(c.canvas.size(), 0xCD);
    const uint8_t* rows = c.block.data() + layout.header_bytes;
    CopyDibRows(layout, rows, c.block.size() - layout.header_bytes, canvas.data(), layout.width);
    EXPECT_TRUE(SameCanvas(c.canvas, canvas, stride)) << "pasted";

    // Plug-in: a header block and a pixel block of their own, each exactly
    // as long as it is; the canvas width rounded up to a multiple of 4.
    const Bytes header(c.block.begin(), c.block.begin() + layout.header_bytes);
    const Bytes pixels(c.block.begin() + layout.header_bytes, c.block.end());
    DibLayout split{};
    ASSERT_EQ(DibUsable, ReadDibHeader(header.data(), header.size(), &split));
    ASSERT_EQ(DibUsable, CheckDibRows(split, pixels.size()));
    Bytes plugin(c.canvas.size(), 0xCD);
    CopyDibRows(split, pixels.data(), pixels.size(), plugin.data(), RowStride(split.width));
    const Bytes& want = c.plugin_canvas.empty() ? c.canvas : c.plugin_canvas;
    EXPECT_TRUE(SameCanvas(want, plugin, stride)) << "imported";
  }
}

// Every depth and orientation over sizes 1 x 1 to 11 x 11, one very wide and
// one very tall picture, pasted at the picture width.
TEST(PackedDib, SweepOfSizes) {
  std::vector<DibFields> sizes;
  for (uint16_t bits : {1, 4, 8}) {
    for (int32_t w = 1; w <= 11; ++w) {
      for (int32_t h = 1; h <= 11; ++h) {
        sizes.push_back({w, h, bits});
        sizes.push_back({w, -h, bits});
      }
    }
    sizes.push_back({10007, 2, bits});
    sizes.push_back({3, -10007, bits});
  }
  for (const DibFields& f : sizes) {
    SCOPED_TRACE(testing::Message() << f.bits << "-bit, " << f.width << " x " << f.height);
    const Bytes block = Block(f);
    DibLayout layout{};
    ASSERT_EQ(DibUsable, ReadBlock(block, &layout));
    const Bytes want = SampleCanvas(f);
    Bytes canvas(want.size(), 0xCD);
    CopyDibRows(layout, block.data() + layout.header_bytes, block.size() - layout.header_bytes,
                canvas.data(), layout.width);
    ASSERT_TRUE(SameCanvas(want, canvas, RowStride(layout.width)));
  }
}

// Without CheckDibRows first, rows that the data does not hold in full are
// left as they were, and so is a canvas whose stride does not match.
TEST(PackedDib, CopyStaysWithinWhatItIsGiven) {
  for (int32_t height : {3, -3}) {
    SCOPED_TRACE(testing::Message() << "biHeight " << height);
    const DibFields f{8, height, 8};
    const Bytes block = Block(f);
    DibLayout layout{};
    ASSERT_EQ(DibUsable, ReadDibHeader(block.data(), block.size(), &layout));
    const Bytes full = SampleCanvas(f);
    // One and a half rows: only the first source row is copied.
    Bytes canvas(24, 0xCD);
    CopyDibRows(layout, block.data() + layout.header_bytes, 12, canvas.data(), 8);
    const size_t first = height > 0 ? 0 : 16;  // the bottom row, or the top row
    for (size_t i = 0; i < 24; ++i) {
      const uint8_t want = i >= first && i < first + 8 ? full[i] : 0xCD;
      EXPECT_EQ(want, canvas[i]) << "byte " << i;
    }
    Bytes narrow(24, 0xCD);
    CopyDibRows(layout, block.data() + layout.header_bytes, 24, narrow.data(), 4);
    EXPECT_EQ(Bytes(24, 0xCD), narrow) << "canvas 4 wide for a picture 8 wide";
  }
}

}  // namespace
