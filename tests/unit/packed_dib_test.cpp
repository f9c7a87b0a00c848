// The reader of packed bitmaps, over one table of good and bad blocks. Good
// blocks carry a picture with no symmetry and a colour table whose blue and
// red differ, so flipped rows and swapped channels show.
#include "import/packed_dib.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "canvas/row_expand.h"
#include "common/canvas_layout.h"

// Stands outside the unnamed namespace because googletest finds PrintTo by argument-dependent
// lookup, which searches the namespace of the verdict's type.
static void PrintTo(DibVerdict v, std::ostream* os) {
  // Indexed by the verdict's value, so the names must keep the order of the enumerators. A value
  // past DibNoMemory is printed as "verdict" and its number instead of reading beyond the array.
  static const char* const kNames[] = {"DibUsable", "DibUnusable", "DibTooManyColours",
                                       "DibBadSize", "DibNoMemory"};
  *os << (v <= DibNoMemory ? kNames[v] : "verdict ") << (v <= DibNoMemory ? "" : std::to_string(v));
}

namespace {

using Bytes = std::vector<uint8_t>;

// Header values from which Block builds its bytes. The cases fill it by position, as in {6, 5, 8,
// kDibRgb, 16}, so reordering the members would silently change them. A negative height asks for a
// top-down picture.
struct DibFields {
  int32_t width, height;
  uint16_t bits;
  uint32_t compression = kDibRgb;
  // 0 stands for the full table of the depth, see TableEntries.
  uint32_t clr_used = 0;
  // Written as it is, even when it is no valid header size; Block still lays out at least 40
  // bytes.
  uint32_t bi_size = 40;
};

// Stores the low 16 bits, low byte first. The two bytes must already exist, as nothing here grows
// the block.
void Put16(Bytes* b, size_t at, uint32_t v) {
  (*b)[at] = static_cast<uint8_t>(v);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Low byte first: 40 becomes 28 00 00 00 in hex, and a height of -5, cast to unsigned, becomes FB
// FF FF FF.
void Put32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Picture row y (0 = top), column x, also for the columns after the last
// pixel that a source row holds.
uint8_t Sample(uint32_t x, uint32_t y, uint16_t bits) {
  // The product and the x > y term keep rows and columns from being interchangeable; the mask cuts
  // the sum to the depth. For x 2, y 1 the sum is 6 + 5 + 14 + 1 = 26, which stays 26 at 8 bits
  // and becomes 10 at 4 bits.
  return static_cast<uint8_t>((x * 3 + y * 5 + x * y * 7 + (x > y ? 1 : 0)) & ((1u << bits) - 1));
}

// The first and third bytes differ for every i, because their difference, 36 * i + 11, is odd. The
// last byte is not 0, so a copy that fails to clear it is noticed. Values wrap at 256: entry 256
// of a 300-entry table equals entry 0.
PaletteEntry TableEntry(uint32_t i) {
  return {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
          static_cast<uint8_t>(i * 37 + 11), 0x5A};
}

// What the palette holds before a copy. No entry i equals TableEntry(i), even with its last byte
// cleared: the first bytes agree only at i = 192, where the second bytes are 192 and 63. An entry
// wrongly kept or wrongly replaced therefore shows.
PaletteEntry EarlierEntry(uint32_t i) {
  return {0xC0, static_cast<uint8_t>(i), 0x0C, 0};
}

// Decides whether Block goes on to rows. The height is widened before it is negated, since
// -INT_MIN does not fit in 32 bits.
bool Drawable(const DibFields& f) {
  const int64_t rows = f.height < 0 ? -int64_t{f.height} : f.height;
  return f.width > 0 && f.width <= 65535 && rows > 0 && rows <= 65535 && f.bits <= 8;
}

// Entries written into the block: biClrUsed when set, however many that is.
uint32_t TableEntries(const DibFields& f) {
  if (f.clr_used != 0) return f.clr_used;
  // 8 bits give 256 entries and 1 bit gives 2; depths above 8 have no table unless clr_used asks
  // for one.
  return f.bits > 8 ? 0 : 1u << f.bits;
}

// Header (biSize bytes, at least the 40 common ones), colour table and, for
// uncompressed blocks of a drawable size, the rows of the sample picture.
Bytes Block(const DibFields& f, const Bytes& rle = {}) {
  // Never shorter than 40 bytes, even for a bi_size of 0 or 12, because the writes below reach
  // byte 35. The bytes not set below stay 0.
  Bytes b(f.bi_size > 40 ? f.bi_size : 40, 0);
  Put32(&b, 0, f.bi_size);
  Put32(&b, 4, static_cast<uint32_t>(f.width));
  Put32(&b, 8, static_cast<uint32_t>(f.height));
  Put16(&b, 12, 1);
  Put16(&b, 14, f.bits);
  Put32(&b, 16, f.compression);
  Put32(&b, 32, f.clr_used);
  for (uint32_t i = 0; i < TableEntries(f); ++i) {
    const PaletteEntry e = TableEntry(i);
    // Blue comes first in the block, red third. The loop follows TableEntries, so a table longer
    // than the depth allows is written in full and the rows start behind all of it.
    b.insert(b.end(), {e.blue, e.green, e.red, e.reserved});
  }
  // Any compression other than kDibRgb takes this way, including the unsupported ones: the
  // caller's bytes follow the table unchanged and no sample picture is drawn.
  if (f.compression != kDibRgb) {
    b.insert(b.end(), rle.begin(), rle.end());
    return b;
  }
  // Must come before the height is negated below, which would overflow for INT_MIN. It also keeps
  // the refused sizes from allocating rows, and leaves true-colour blocks without any.
  if (!Drawable(f)) return b;
  const uint32_t width = static_cast<uint32_t>(f.width);
  const uint32_t height = static_cast<uint32_t>(f.height < 0 ? -f.height : f.height);
  const size_t stride = static_cast<size_t>(PackedRowStride(width, f.bits));
  // Depths such as 2 or 5 get zeroed rows of full length, so that a refusal is not owed to missing
  // data. Depth 0 also has to leave here, as the loop below divides by the depth.
  if (f.bits != 1 && f.bits != 4 && f.bits != 8) {
    b.resize(b.size() + stride * height, 0);
    return b;
  }
  for (uint32_t m = 0; m < height; ++m) {
    // m counts rows in memory. Bottom-up blocks start with the last picture row, so with height 5,
    // m = 0 holds y = 4; top-down blocks start with y = 0.
    const uint32_t y = f.height < 0 ? m : height - 1 - m;
    Bytes row(stride, 0);
    // Runs over the padding too: a 1-bit row 33 wide takes 8 bytes and so gets 64 samples.
    // SampleCanvas expects these values in the columns between the width and the canvas stride.
    for (uint32_t x = 0; x < stride * 8 / f.bits; ++x) {
      const size_t bit = static_cast<size_t>(x) * f.bits;
      // The leftmost pixel takes the highest bits. At 4 bits, x = 0 is shifted by 4 and x = 1 by
      // 0, so both share byte 0; the row must start zeroed for the OR to work.
      row[bit / 8] |= static_cast<uint8_t>(Sample(x, y, f.bits) << (8 - f.bits - bit % 8));
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// The canvas that the sample picture gives, bottom-up, stride bytes a row.
Bytes SampleCanvas(const DibFields& f) {
  // Call it only with a size that Drawable accepts, as the height is negated in 32 bits.
  const uint32_t width = static_cast<uint32_t>(f.width);
  const uint32_t height = static_cast<uint32_t>(f.height < 0 ? -f.height : f.height);
  const size_t stride = RowStride(width);
  Bytes canvas(stride * height);
  for (uint32_t m = 0; m < height; ++m) {
    // The sign of the height plays no part in the row order: top-down and bottom-up blocks of one
    // picture must give the same canvas. Columns run to the stride, so the samples from the source
    // padding are expected as well.
    for (uint32_t x = 0; x < stride; ++x) canvas[m * stride + x] = Sample(x, height - 1 - m, f.bits);
  }
  return canvas;
}

// Changes the count alone and leaves the table as it was, so huge counts can be tried without
// building them. At 4 bytes an entry, 2^30 entries come to 2^32 bytes, which is 0 in 32-bit
// arithmetic; a reader that multiplies in 32 bits would take the table for empty.
Bytes WithClrUsed(Bytes b, uint32_t clr_used) {
  Put32(&b, 32, clr_used);
  return b;
}

// Also lengthens, with zeros. The 24-bit case relies on that: Block gives it only 40 bytes, and
// Cut brings it to 139, one short of its five rows of 20. The case without masks grows from 40 to
// 48 bytes, too few for three masks.
Bytes Cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

// One row of the table. Both canvases stay empty for a block that must be refused, and an empty
// plugin_canvas beside a filled canvas means that both widths give the same bytes.
struct DibCase {
  std::string name;
  Bytes block;
  DibVerdict verdict;
  Bytes canvas;         // expected canvas at the picture width, bottom-up
  Bytes plugin_canvas;  // at the width rounded up to 4, when it differs
};

// For uncompressed blocks: block and expected canvas come from the same fields, so they cannot
// drift apart.
DibCase Good(const std::string& name, const DibFields& f) {
  return {name, Block(f), DibUsable, SampleCanvas(f), {}};
}

// Carries no canvas, since the test goes no further than the verdict.
DibCase Bad(const std::string& name, const Bytes& block, DibVerdict verdict) {
  return {name, block, verdict, {}, {}};
}

// The canvas is written out by hand, stride bytes a row and bottom row first, because compressed
// data does not draw the sample picture. A plugin_canvas is needed where a run crosses the
// picture's right edge: the wider canvas keeps more of it.
DibCase Rle(const std::string& name, const DibFields& f, const Bytes& data, const Bytes& canvas,
            const Bytes& plugin_canvas = {}) {
  return {name, Block(f, data), DibUsable, canvas, plugin_canvas};
}

// Most bad blocks are a good one with a single defect. Where several meet, the expected verdict
// fixes which check wins: 64 bits with width 0 and compression 3 must give DibTooManyColours, so
// the depth is judged before the size and the compression.
std::vector<DibCase> Cases() {
  const DibFields f8{6, 5, 8};
  // In the first RLE8 case, 3,5 draws three 5s and 0,3 copies 1, 2, 3 plus a pad byte. 0,0 ends
  // the row, and 0,2,2,1 moves two right and one up, so row 1 is skipped and must read 0. 2,7
  // fills columns 2 and 3. The run 10,9 then starts at column 4 and keeps two pixels at width 6,
  // four at width 8.
  const DibFields rle8{6, 3, 8, kDibRle8};
  // In the first RLE4 case, 5,0x12 alternates the nibbles to 1 2 1 2 1. The absolute run of 5
  // nibbles fills three bytes and is padded to four, so the end marker 0,1 is found only if the
  // pad byte is skipped. The run 4,0x77 behind it must not appear.
  const DibFields rle4{5, 2, 4, kDibRle4};
  // 40 header bytes, 1024 of table and five rows of 8 make 1104 bytes. The cuts below fall just
  // inside each of these parts.
  const Bytes full8 = Block(f8);
  std::vector<DibCase> cases = {
      Good("1-bit 33x2", {33, 2, 1}),
      Good("4-bit 5x3", {5, 3, 4}),
      Good("8-bit 601x3", {601, 3, 8}),
      Good("8-bit 6x5", f8),
      Good("8-bit 1x1", {1, 1, 8}),
      Good("8-bit 65535x1", {65535, 1, 8}),
      Good("8-bit biClrUsed 16", {6, 5, 8, kDibRgb, 16}),
      // A table longer than the depth allows is stepped over whole.
      Good("1-bit biClrUsed 3", {9, 3, 1, kDibRgb, 3}),
      Good("4-bit biClrUsed 300", {7, 2, 4, kDibRgb, 300}),
      Good("8-bit biClrUsed 300", {6, 5, 8, kDibRgb, 300}),
      Good("8-bit top-down", {6, -5, 8}),
      Good("4-bit top-down", {9, -4, 4}),
      Good("1-bit top-down", {33, -3, 1}),
      Good("52-byte header", {7, 3, 4, kDibRgb, 0, 52}),
      Good("56-byte header", {6, 5, 8, kDibRgb, 0, 56}),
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
      Rle("RLE8 data ends inside an absolute run", {4, 2, 8, kDibRle8}, {4, 6, 0, 0, 0, 4, 1, 2},
          {6, 6, 6, 6, /**/ 1, 2, 0, 0}),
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
      Bad("8-bit biClrUsed 300, table cut short", Cut(Block({6, 5, 8, kDibRgb, 300}), 40 + 1200),
          DibUnusable),
      Bad("8-bit biClrUsed 2^30", WithClrUsed(full8, 1u << 30), DibUnusable),
      Bad("8-bit biClrUsed 2^32 - 1", WithClrUsed(full8, 0xFFFFFFFF), DibUnusable),
      Bad("compression 3 (bit fields)", Block({6, 5, 8, 3}, Bytes(120, 0)), DibUnusable),
      Bad("compression 4", Block({6, 5, 8, 4}, Bytes(120, 0)), DibUnusable),
      Bad("24-bit bit fields", Block({6, 5, 24, kDibBitfields}, Bytes(120, 0)), DibUnusable),
      Bad("24-bit BI_JPEG, or RLE24", Block({6, 5, 24, 4}, Bytes(120, 0)), DibUnusable),
      Bad("32-bit BI_PNG", Block({6, 5, 32, 5}, Bytes(120, 0)), DibUnusable),
      Bad("16-bit bit fields without their masks", Cut(Block({6, 5, 16, kDibBitfields}), 48),
          DibUnusable),
      Bad("biSize 12", Block({6, 5, 8, kDibRgb, 0, 12}), DibUnusable),
      Bad("biSize 64", Block({6, 5, 8, kDibRgb, 0, 64}), DibUnusable),
      Bad("biSize 0", Block({6, 5, 8, kDibRgb, 0, 0}), DibUnusable),
      Bad("empty block", {}, DibUnusable),
      Bad("24-bit rows one byte short", Cut(Block({6, 5, 24}), 40 + 20 * 5 - 1), DibUnusable),
      Bad("64-bit", Block({6, 5, 64}), DibTooManyColours),
      Bad("48-bit", Block({6, 5, 48}), DibTooManyColours),
      Bad("9-bit", Block({6, 5, 9}), DibTooManyColours),
      Bad("64-bit of width 0, compression 3", Block({0, 5, 64, 3}), DibTooManyColours),
      Bad("width 0", Block({0, 5, 8}), DibBadSize),
      Bad("width -1", Block({-1, 5, 8}), DibBadSize),
      Bad("height 0", Block({6, 0, 8}), DibBadSize),
      Bad("width 65536", Block({65536, 1, 8}), DibBadSize),
      Bad("height 65536", Block({1, 65536, 8}), DibBadSize),
      Bad("height -65536", Block({1, -65536, 8}), DibBadSize),
      Bad("height INT_MIN", Block({6, INT_MIN, 8}), DibBadSize),
  };
  // Depths below 8 that are not supported count as unusable, whereas 9, 48 and 64 above count as
  // too many colours.
  for (uint16_t bits : {0, 2, 3, 5, 6, 7}) {
    cases.push_back(Bad(std::to_string(bits) + "-bit", Block({6, 5, bits}), DibUnusable));
  }
  return cases;
}

// Where canvas and want part, with the value found.
testing::AssertionResult SameCanvas(const Bytes& want, const Bytes& got, size_t stride) {
  // Sizes are compared first, as the loop indexes got by the length of want.
  if (want.size() != got.size()) {
    return testing::AssertionFailure() << "size " << got.size() << ", want " << want.size();
  }
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] != got[i]) {
      // Only the first difference is reported. The row is counted in memory, from the bottom of
      // the picture: with stride 8, byte 10 is row 1, column 2.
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
  // header_bytes spans the header and the colour table. The subtraction below is unsigned and
  // would wrap if that exceeded the block, so it waits for a usable header.
  const DibVerdict v = ReadDibHeader(block.data(), block.size(), layout);
  if (v != DibUsable) return v;
  return CheckDibRows(*layout, block.size() - layout->header_bytes);
}

// Each usable block is read twice, once whole and once split in two, and both canvases are
// compared. EXPECT is used where the next case can still run; a failing ASSERT leaves the whole
// test.
TEST(PackedDib, TableOfBlocks) {
  for (const DibCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    DibLayout layout{};
    const DibVerdict verdict = ReadBlock(c.block, &layout);
    EXPECT_EQ(c.verdict, verdict);
    // Without a usable verdict on both sides there is either no canvas to compare or no layout to
    // rely on.
    if (c.verdict != DibUsable || verdict != DibUsable) continue;

    // Read back from the block, since a DibCase does not keep the fields it was built from.
    const int32_t bi_height = static_cast<int32_t>(c.block[8] | c.block[9] << 8 |
                                                   c.block[10] << 16 | c.block[11] << 24);
    EXPECT_EQ(bi_height < 0, layout.top_down);
    const size_t stride = RowStride(layout.width);
    // Has to stop the test: the buffers below take their size from c.canvas, and a layout with
    // more rows would make the copy write past them.
    ASSERT_EQ(c.canvas.size(), stride * layout.height);

    // Palette: the table's entries with reserved 0, the rest as they were.
    PaletteEntry palette[kPaletteEntries];
    // Filled beforehand so that entries past layout.colours can be checked for having been left
    // alone.
    for (uint32_t i = 0; i < kPaletteEntries; ++i) palette[i] = EarlierEntry(i);
    CopyDibPalette(layout, palette);
    for (uint32_t i = 0; i < kPaletteEntries; ++i) {
      PaletteEntry want = i < layout.colours ? TableEntry(i) : EarlierEntry(i);
      if (i < layout.colours) want.reserved = 0;
      const PaletteEntry& got = palette[i];
      // Compares all bytes of the entry, so a reserved byte copied as 0x5A fails too.
      EXPECT_TRUE(std::memcmp(&want, &got, sizeof want) == 0)
          << "entry " << i << " is " << int{got.blue} << "," << int{got.green} << ","
          << int{got.red} << "," << int{got.reserved} << " of " << layout.colours << " colours";
    }

    // Paste: the rows behind the colour table, canvas at the picture width.
    Bytes canvas(c.canvas.size(), 0xCD);
    const uint8_t* rows = c.block.data() + layout.header_bytes;
    // The canvas starts as 0xCD rather than 0, so pixels that compressed data skips must be set to
    // 0 by the copy and not merely left.
    CopyDibRows(layout, rows, c.block.size() - layout.header_bytes, canvas.data(), layout.width);
    EXPECT_TRUE(SameCanvas(c.canvas, canvas, stride)) << "pasted";

    // Plug-in: a header block and a pixel block of their own, each exactly
    // as long as it is; the canvas width rounded up to a multiple of 4.
    const Bytes header(c.block.begin(), c.block.begin() + layout.header_bytes);
    // With separate buffers, a read past the header or the pixels leaves its allocation instead of
    // landing in the other part.
    const Bytes pixels(c.block.begin() + layout.header_bytes, c.block.end());
    DibLayout split{};
    // Reads the layout again from the header block alone, which shows that ReadDibHeader needs no
    // pixel data behind the table.
    ASSERT_EQ(DibUsable, ReadDibHeader(header.data(), header.size(), &split));
    ASSERT_EQ(DibUsable, CheckDibRows(split, pixels.size()));
    Bytes plugin(c.canvas.size(), 0xCD);
    // Rounding up does not change the stride, 6 and 8 both giving 8, so a buffer of the same size
    // serves. Only the number of columns that count as canvas grows.
    CopyDibRows(split, pixels.data(), pixels.size(), plugin.data(), RowStride(split.width));
    const Bytes& want = c.plugin_canvas.empty() ? c.canvas : c.plugin_canvas;
    EXPECT_TRUE(SameCanvas(want, plugin, stride)) << "imported";
  }
}

// Every depth and orientation over sizes 1 x 1 to 11 x 11, one very wide and
// one very tall picture, pasted at the picture width.
// Sizes that ReadDibHeader refuses, and whether that is for a side past the
// canvas's limit (a box that says the picture is too large) or not.
TEST(PackedDib, BadSizesOverTheLimitOrNot) {
  // The sign matters differently for the two sides. A height of INT32_MIN is a top-down picture of
  // 2^31 rows and so over the limit; a width of INT32_MIN is merely invalid, like 0 or -4.
  const struct {
    int32_t width, height;
    bool over;
  } cases[] = {
      {65536, 1, true},       {1, 65536, true},       {1, -65536, true},
      {2147483647, 1, true},  {1, INT32_MIN, true},   {4, 70000, true},
      {0, 3, false},          {-4, 3, false},         {4, 0, false},
      {INT32_MIN, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    // These sizes are not drawable, so the block ends after its table. The verdict must come from
    // the header, without a look at the rows.
    const Bytes block = Block({c.width, c.height, 8});
    DibLayout layout{};
    EXPECT_EQ(ReadDibHeader(block.data(), block.size(), &layout), DibBadSize);
    EXPECT_EQ(DibSidesOverLimit(block.data(), block.size()), c.over);
  }
  const Bytes fits = Block({65535, 1, 8});
  EXPECT_FALSE(DibSidesOverLimit(fits.data(), fits.size())) << "65535 is the largest side";
  // The height fills bytes 8 to 11, so 12 bytes are the least that can be judged.
  EXPECT_FALSE(DibSidesOverLimit(fits.data(), 11)) << "too short to hold the height";
}

// Widths 1 to 11 cover each remainder of a 4-byte row at 8 bits, odd and even nibble counts at 4
// bits, and both sides of a byte boundary at 1 bit.
TEST(PackedDib, SweepOfSizes) {
  std::vector<DibFields> sizes;
  for (uint16_t bits : {1, 4, 8}) {
    for (int32_t w = 1; w <= 11; ++w) {
      for (int32_t h = 1; h <= 11; ++h) {
        sizes.push_back({w, h, bits});
        sizes.push_back({w, -h, bits});
      }
    }
    // The long sides alternate: a wide bottom-up picture here, a tall top-down one below.
    sizes.push_back({10007, 2, bits});
    sizes.push_back({3, -10007, bits});
  }
  for (const DibFields& f : sizes) {
    SCOPED_TRACE(testing::Message() << f.bits << "-bit, " << f.width << " x " << f.height);
    const Bytes block = Block(f);
    DibLayout layout{};
    // The first failure ends the sweep, which spares hundreds of repeated reports; the trace names
    // the size.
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
  // Both orientations are needed, because the first source row lands at opposite ends of the
  // canvas.
  for (int32_t height : {3, -3}) {
    SCOPED_TRACE(testing::Message() << "biHeight " << height);
    // 8 wide at 8 bits leaves no padding: a row is 8 bytes in source and canvas alike, 24 for all
    // three.
    const DibFields f{8, height, 8};
    const Bytes block = Block(f);
    DibLayout layout{};
    ASSERT_EQ(DibUsable, ReadDibHeader(block.data(), block.size(), &layout));
    const Bytes full = SampleCanvas(f);
    // One and a half rows: only the first source row is copied.
    Bytes canvas(24, 0xCD);
    // 12 bytes are the first row and half of the second, which must not be copied in part.
    CopyDibRows(layout, block.data() + layout.header_bytes, 12, canvas.data(), 8);
    // Bottom-up data begins with the bottom row, canvas bytes 0 to 7; top-down data begins with
    // the top row, bytes 16 to 23.
    const size_t first = height > 0 ? 0 : 16;  // the bottom row, or the top row
    for (size_t i = 0; i < 24; ++i) {
      const uint8_t want = i >= first && i < first + 8 ? full[i] : 0xCD;
      EXPECT_EQ(want, canvas[i]) << "byte " << i;
    }
    Bytes narrow(24, 0xCD);
    // All 24 source bytes are offered this time, so the stride of 4 against 8 is the only reason
    // to copy nothing.
    CopyDibRows(layout, block.data() + layout.header_bytes, 24, narrow.data(), 4);
    EXPECT_EQ(Bytes(24, 0xCD), narrow) << "canvas 4 wide for a picture 8 wide";
  }
}

}  // namespace

// ---------------------------------------------------------------- true colour

// A true-colour block: raw pixel values, picture row 0 first, in the layout
// of the case, and the colour each must come out as.
struct TrueColourCase {
  std::string name;
  DibFields fields;             // width, height (negative: top-down), bits, ...
  std::vector<uint32_t> masks;  // written after a 40-byte header, else into it
  std::vector<uint32_t> raw;    // width × height values, top row first
  std::vector<uint32_t> want;   // 0xRRGGBB of each
};

// Borrows the header from Block and then sets depth, masks, table and rows itself, in that order.
// The order matters, as each part is appended behind the one before.
Bytes TrueColourBlock(const TrueColourCase& c) {
  const DibFields& f = c.fields;
  Bytes b = Block({f.width, f.height, 8, f.compression, 0, f.bi_size});  // 8-bit: no rows yet
  // Cuts off the 256-entry table that Block adds for 8 bits, and with it the sample rows of an
  // uncompressed block.
  b.resize(f.bi_size);
  Put16(&b, 14, f.bits);
  Put32(&b, 32, f.clr_used);
  for (size_t i = 0; i < c.masks.size(); ++i) {
    // Masks lie at 40, 44, 48 and 52. Behind a 40-byte header the block grows to 52 bytes for
    // three of them; a 52-byte header already has room for three and a 56-byte one for four.
    const size_t at = 40 + 4 * i;
    if (at + 4 > b.size()) b.resize(at + 4, 0);
    Put32(&b, at, c.masks[i]);
  }
  // Filler colours behind the masks. They only move the rows along, as true-colour pixels do not
  // index them.
  for (uint32_t i = 0; i < f.clr_used; ++i) b.insert(b.end(), {1, 2, 3, 0});
  const uint32_t width = static_cast<uint32_t>(f.width);
  const uint32_t height = static_cast<uint32_t>(f.height < 0 ? -f.height : f.height);
  const size_t stride = static_cast<size_t>(PackedRowStride(width, f.bits));
  for (uint32_t m = 0; m < height; ++m) {
    const uint32_t y = f.height < 0 ? m : height - 1 - m;
    // 3 pixels of 24 bits are 9 bytes in a row of 12, so three bytes keep the 0xEE.
    Bytes row(stride, 0xEE);  // padding that must not show
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t v = c.raw[y * width + x];
      // Low byte first: 0x123456 is stored as 56 34 12, blue in front. At 24 bits, pixel 1 starts
      // at byte 3.
      for (uint32_t k = 0; k < f.bits / 8u; ++k)
        row[x * f.bits / 8 + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// The picture is 3 × 2 and has no symmetry: flipped rows, mirrored columns
// and swapped red and blue all show.
std::vector<TrueColourCase> TrueColourCases() {
  const std::vector<uint32_t> rgb = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x123456};
  const std::vector<uint32_t> argb = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                      0xFFFFFFFF, 0xFF000000, 0xFF123456};
  // Expected values are scaled to 8 bits: the 5-bit 16 becomes 0x84, the 6-bit 32 becomes 0x82.
  // Alpha blends over white: 0x8000FF00 has alpha 128, so red and blue, both 0, come out as 255 -
  // 128 = 0x7F while green stays 0xFF. Where every alpha is 0 the picture counts as opaque, but a
  // single pixel with alpha 0 among others turns white.
  return {
      {"24-bit bottom-up", {3, 2, 24}, {}, rgb, rgb},
      {"24-bit top-down", {3, -2, 24}, {}, rgb, rgb},
      {"24-bit, a colour table of 2 stepped over", {3, 2, 24, kDibRgb, 2}, {}, rgb, rgb},
      {"32-bit BI_RGB, fourth byte 0: opaque", {3, 2, 32}, {}, rgb, rgb},
      {"32-bit BI_RGB with alpha: over white",
       {3, -2, 32},
       {},
       {0xFFFF0000, 0x8000FF00, 0x00000000, 0x80FFFFFF, 0x01000000, 0xFF123456},
       {0xFF0000, 0x7FFF7F, 0xFFFFFF, 0xFFFFFF, 0xFEFEFE, 0x123456}},
      {"16-bit BI_RGB 5-5-5",
       {3, 2, 16},
       {},
       {0x7C00, 0x03E0, 0x001F, 0x7FFF, 0x4210, 0x8001},
       {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x848484, 0x000008}},
      {"16-bit 5-6-5, masks after a 40-byte header",
       {3, -2, 16, kDibBitfields},
       {0xF800, 0x07E0, 0x001F},
       {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0400, 0x0020},
       {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x008200, 0x000400}},
      {"16-bit 5-6-5 in a 52-byte header",
       {3, 2, 16, kDibBitfields, 0, 52},
       {0xF800, 0x07E0, 0x001F},
       {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0400, 0x0020},
       {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x008200, 0x000400}},
      {"16-bit 1-5-5-5 with alpha in a 108-byte header",
       {3, 2, 16, kDibBitfields, 0, 108},
       {0x7C00, 0x03E0, 0x001F, 0x8000},
       {0xFC00, 0x83E0, 0x001F, 0xFFFF, 0x8000, 0x7FFF},
       {0xFF0000, 0x00FF00, 0xFFFFFF, 0xFFFFFF, 0x000000, 0xFFFFFF}},
      {"32-bit 8-8-8 masks, no alpha mask: the fourth byte does not count",
       {3, 2, 32, kDibBitfields},
       {0xFF0000, 0xFF00, 0xFF},
       {0x12FF0000, 0x3400FF00, 0x560000FF, 0x78FFFFFF, 0x9A000000, 0xBC123456},
       rgb},
      {"32-bit RGBA with its alpha mask in a 56-byte header",
       {3, -2, 32, kDibBitfields, 0, 56},
       {0xFF000000, 0xFF0000, 0xFF00, 0xFF},
       {0xFF0000FF, 0x00FF00FF, 0x0000FFFF, 0x00000000, 0x000000FF, 0x12345680},
       {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x8899AA}},
      {"32-bit with an alpha mask in a 124-byte header, every alpha 0: opaque",
       {3, 2, 32, kDibBitfields, 0, 124},
       {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
       rgb,
       rgb},
      {"32-bit 2-10-10-10 masks keep the top 8 bits",
       {3, 2, 32, kDibBitfields},
       {0x3FF00000, 0x000FFC00, 0x000003FF},
       {0x3FF00000, 0x000FFC00, 0x000003FF, 0x3FFFFFFF, 0x20080200, 0x00000003},
       {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x808080, 0x000000}},
  };
}

// Makes a failing comparison print colours as the case table writes them. A 32-bit value has at
// most 8 hex digits, so 16 bytes are enough.
std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", v);
  return text;
}

TEST(PackedDib, TrueColourLayouts) {
  for (const TrueColourCase& c : TrueColourCases()) {
    SCOPED_TRACE(c.name);
    const Bytes block = TrueColourBlock(c);
    DibLayout layout{};
    ASSERT_EQ(DibUsable, ReadBlock(block, &layout));
    // Holds for the case with a table of 2 as well: header_bytes covers that table, but it gives
    // the picture no colours.
    EXPECT_EQ(0u, layout.colours);
    const uint8_t* rows = block.data() + layout.header_bytes;
    const size_t row_bytes = block.size() - layout.header_bytes;
    // At the picture width (the paste) and rounded up to 4 (a dropped file):
    // the extra column repeats the last pixel of its row.
    for (uint32_t canvas_width : {layout.width, RowStride(layout.width)}) {
      // Prepared afresh for each width and released in the same pass, so neither pass depends on
      // what the other left.
      DibPicture picture;
      ASSERT_EQ(DibUsable, PrepareDibPicture(layout, rows, row_bytes, &picture, nullptr));
      PaletteEntry palette[kPaletteEntries];
      for (uint32_t i = 0; i < kPaletteEntries; ++i) palette[i] = EarlierEntry(i);
      Bytes canvas(RowStride(canvas_width) * layout.height, 0xCD);
      CopyDibPicture(&picture, palette, canvas.data(), canvas_width, nullptr);
      // Has to be read before the release. No ASSERT may come between preparing and releasing,
      // since it would return and skip the release.
      const uint32_t used = picture.reduction.colours;
      ReleaseDibPicture(&picture);
      for (uint32_t y = 0; y < layout.height; ++y) {
        for (uint32_t x = 0; x < canvas_width; ++x) {
          // On the canvas 4 wide, column 3 is compared with picture column 2.
          const uint32_t from = x < layout.width ? x : layout.width - 1;
          const uint8_t index = canvas[PixelOffset(canvas_width, layout.height, x, y)];
          // Stops the test at an index outside the entries in use, other than 255, because the
          // colour looked up for it would mean nothing.
          ASSERT_TRUE(index < kFirstPictureEntry + used || index == 255) << "x " << x << " y " << y;
          const PaletteEntry& e = palette[index];
          const uint32_t got = static_cast<uint32_t>(e.red) << 16 | e.green << 8 | e.blue;
          EXPECT_EQ(Hex(c.want[y * layout.width + from]), Hex(got))
              << "x " << x << " y " << y << " of a canvas " << canvas_width << " wide";
        }
      }
      // Looks at the first entry behind the used ones. EarlierEntry put 0xC0 and 0x0C there, so
      // black shows that it was overwritten.
      const PaletteEntry& after = palette[kFirstPictureEntry + used];
      EXPECT_EQ(0, after.red | after.green | after.blue) << "the reduction sets the whole palette";
    }
  }
}

// Each case spoils one property of the masks: 0x0015 has holes between its bits, 0x1F0000 lies
// above bit 15, 0x81000000 sets bits 31 and 24 with nothing between, and the last has alpha but no
// colour.
TEST(PackedDib, TrueColourMasksThatCannotBeRead) {
  const struct {
    const char* name;
    uint16_t bits;
    std::vector<uint32_t> masks;
  } cases[] = {
      {"a mask with a gap", 16, {0xF800, 0x07E0, 0x0015}},
      {"a 16-bit mask beyond 16 bits", 16, {0x1F0000, 0x07E0, 0x001F}},
      {"an alpha mask with a gap", 32, {0xFF0000, 0xFF00, 0xFF, 0x81000000}},
      {"no colour mask at all", 32, {0, 0, 0, 0xFF000000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A 56-byte header has room for four masks; where a case lists three, the fourth stays 0. The
    // single pixel is present in full, so the masks are the only reason to refuse the block.
    TrueColourCase t{c.name, {1, 1, c.bits, kDibBitfields, 0, 56}, c.masks, {0}, {0}};
    const Bytes block = TrueColourBlock(t);
    DibLayout layout{};
    EXPECT_EQ(DibUnusable, ReadBlock(block, &layout));
  }
}
