// The whole-canvas pixel operations on canvases given as pixel memory and
// palette.
#include "canvas/pixel_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/canvas_layout.h"

namespace {

constexpr uint8_t kGuard = 0xEE;

// A canvas with a few guard bytes after its pixel memory.
std::vector<uint8_t> PatternCanvas(uint32_t width, uint32_t height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(RowStride(width)) * height + 8, kGuard);
  for (size_t i = 0; i < pixels.size() - 8; ++i) {
    pixels[i] = static_cast<uint8_t>(i * 7 + i / 251);
  }
  return pixels;
}

void ExpectGuardKept(const std::vector<uint8_t>& pixels) {
  for (size_t i = pixels.size() - 8; i < pixels.size(); ++i) {
    EXPECT_EQ(kGuard, pixels[i]) << "written past the pixel memory at byte " << i;
  }
}

TEST(PixelOps, MirrorFiveWideRow) {
  uint8_t row[8] = {1, 2, 3, 4, 5, 91, 92, 93};
  MirrorRows(row, 5, 1);
  const uint8_t flipped[8] = {5, 4, 3, 2, 1, 91, 92, 93};
  EXPECT_EQ(0, std::memcmp(flipped, row, 8));
  MirrorRows(row, 5, 1);
  const uint8_t again[8] = {1, 2, 3, 4, 5, 91, 92, 93};
  EXPECT_EQ(0, std::memcmp(again, row, 8));
}

// Odd and even widths around the word sizes of the exchange, over several
// rows: column j takes the old column W-1-j, trailing bytes stay, and a second
// mirror gives the canvas back.
TEST(PixelOps, MirrorSweep) {
  const uint32_t widths[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  11, 15, 16, 17, 23, 24,
                             25, 31, 32, 33, 39, 40, 41, 47, 63, 64, 65, 100, 600, 601};
  for (uint32_t width : widths) {
    SCOPED_TRACE(testing::Message() << "width " << width);
    const uint32_t height = 4;
    const size_t stride = RowStride(width);
    const std::vector<uint8_t> before = PatternCanvas(width, height);
    std::vector<uint8_t> pixels = before;
    MirrorRows(pixels.data(), width, height);
    for (uint32_t r = 0; r < height; ++r) {
      for (size_t x = 0; x < stride; ++x) {
        const size_t from = x < width ? width - 1 - x : x;
        const uint8_t want = before[r * stride + from];
        const uint8_t got = pixels[r * stride + x];
        if (got != want) {
          ADD_FAILURE() << "row " << r << " column " << x << ": " << int{got} << ", want "
                        << int{want};
          return;
        }
      }
    }
    ExpectGuardKept(pixels);
    MirrorRows(pixels.data(), width, height);
    EXPECT_EQ(before, pixels);
  }
}

// Every value at many places, trailing bytes included, over sizes whose
// byte counts are and are not multiples of the lookup step.
TEST(PixelOps, GreyRampFromStartPalette) {
  const uint32_t sizes[][2] = {{5, 52}, {4, 3}, {1, 1}, {601, 7}, {3, 5}};
  for (const auto& size : sizes) {
    const uint32_t width = size[0], height = size[1];
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    std::vector<uint8_t> pixels = PatternCanvas(width, height);
    const std::vector<uint8_t> before = pixels;
    PaletteEntry palette[kPaletteEntries];
    FillStartPalette(palette);
    ConvertToGreyRamp(pixels.data(), width, height, palette);
    for (size_t i = 0; i + 8 < pixels.size(); ++i) {
      const uint8_t old = before[i];
      const uint8_t want = old == 1 ? 120 : old == 255 ? 255 : 0;
      ASSERT_EQ(want, pixels[i]) << "old value " << int{old} << " at byte " << i;
    }
    ExpectGuardKept(pixels);
    for (int i = 0; i < kPaletteEntries; ++i) {
      const PaletteEntry& e = palette[i];
      ASSERT_TRUE(e.blue == i && e.green == i && e.red == i && e.reserved == 0)
          << "entry " << i << " is " << int{e.blue} << "," << int{e.green} << "," << int{e.red}
          << "," << int{e.reserved};
    }
    // A second run changes no pixel and keeps the ramp.
    const std::vector<uint8_t> once = pixels;
    PaletteEntry ramp[kPaletteEntries];
    std::memcpy(ramp, palette, sizeof ramp);
    ConvertToGreyRamp(pixels.data(), width, height, palette);
    EXPECT_EQ(once, pixels);
    EXPECT_EQ(0, std::memcmp(ramp, palette, sizeof ramp));
  }
}

// The green byte is the grey, and the lookups all use the palette as it was:
// a pixel of 7 whose entry has green 9 must not be looked up a second time
// in a half-written ramp.
TEST(PixelOps, GreyRampTakesGreenOfOldPalette) {
  PaletteEntry palette[kPaletteEntries];
  FillStartPalette(palette);
  palette[3] = {10, 200, 30, 0};
  palette[7] = {1, 9, 2, 0};
  palette[9] = {50, 60, 70, 0};
  uint8_t pixels[8] = {3, 7, 9, 255, 1, 3, 7, 9};
  ConvertToGreyRamp(pixels, 8, 1, palette);
  const uint8_t want[8] = {200, 9, 60, 255, 120, 200, 9, 60};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(want[i], pixels[i]) << "byte " << i;
  EXPECT_EQ(200, palette[200].blue);
  EXPECT_EQ(200, palette[200].red);
}

TEST(PixelOps, LineArtCurveTable) {
  EXPECT_EQ(0, LineArtCurve[0]);
  EXPECT_EQ(255, LineArtCurve[255]);
  EXPECT_EQ(34, LineArtCurve[64]);
  EXPECT_EQ(75, LineArtCurve[128]);
  EXPECT_EQ(128, LineArtCurve[192]);
  EXPECT_EQ(69, LineArtCurve[120]);
  EXPECT_EQ(41, LineArtCurve[75]);
  for (int i = 1; i < 256; ++i) {
    EXPECT_LE(LineArtCurve[i - 1], LineArtCurve[i]) << "falls at " << i;
    EXPECT_LE(LineArtCurve[i], i) << "brighter at " << i;
  }
}

TEST(PixelOps, LineArtCurveOnCanvas) {
  PaletteEntry palette[kPaletteEntries];
  FillStartPalette(palette);
  palette[3] = {10, 200, 30, 0};
  // Width 5: the three trailing bytes of the row are converted too.
  uint8_t pixels[8] = {255, 1, 0, 3, 128, 1, 255, 3};
  ApplyLineArtCurveToRows(pixels, 5, 1, palette);
  const uint8_t want[8] = {255, 69, 0, 137, 0, 69, 255, 137};  // green 200 becomes 137
  for (int i = 0; i < 8; ++i) EXPECT_EQ(want[i], pixels[i]) << "byte " << i;
  for (int i = 0; i < kPaletteEntries; ++i) {
    ASSERT_TRUE(palette[i].blue == i && palette[i].green == i && palette[i].red == i &&
                palette[i].reserved == 0)
        << "entry " << i << " is no grey ramp entry";
  }
}

TEST(PixelOps, LineArtCurveTwiceAppliesItTwice) {
  PaletteEntry palette[kPaletteEntries];
  for (int i = 0; i < kPaletteEntries; ++i) {
    palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
  }
  uint8_t pixels[4] = {128, 64, 192, 255};
  ApplyLineArtCurveToRows(pixels, 4, 1, palette);
  EXPECT_EQ(75, pixels[0]);
  ApplyLineArtCurveToRows(pixels, 4, 1, palette);
  EXPECT_EQ(41, pixels[0]);
  EXPECT_EQ(17, pixels[1]);  // 64, 34, 17
  EXPECT_EQ(75, pixels[2]);  // 192, 128, 75
  EXPECT_EQ(255, pixels[3]);
}

TEST(PixelOps, FillCoversWholeStride) {
  const uint32_t width = 601, height = 10;
  std::vector<uint8_t> pixels = PatternCanvas(width, height);
  FillRows(pixels.data(), width, height);
  for (size_t i = 0; i < 604u * height; ++i) {
    ASSERT_EQ(255, pixels[i]) << "byte " << i;
  }
  ExpectGuardKept(pixels);
}

}  // namespace

namespace {

// Each pixel's value says where it is: picture row y, column x.
uint8_t At(uint32_t x, uint32_t y) { return static_cast<uint8_t>(x + 16 * y); }

TEST(PixelOps, CopyRectRowsGivesTheRectangleBottomUp) {
  const uint32_t width = 7, height = 5, stride = RowStride(width);
  std::vector<uint8_t> pixels(stride * height, 0xAA);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) pixels[PixelOffset(width, height, x, y)] = At(x, y);

  const CanvasRect rects[] = {{1, 1, 4, 3}, {0, 0, 1, 1}, {6, 4, 7, 5}, {2, 0, 7, 5},
                              {0, 2, 7, 4}, {0, 0, 7, 5}};
  for (const CanvasRect& r : rects) {
    SCOPED_TRACE(testing::Message() << r.left << "," << r.top << "-" << r.right << "," << r.bottom);
    const uint32_t w = r.right - r.left, h = r.bottom - r.top, s = RowStride(w);
    std::vector<uint8_t> rows(s * h + 8, kGuard);
    CopyRectRows(pixels.data(), width, height, r, rows.data());
    for (uint32_t row = 0; row < h; ++row) {
      for (uint32_t x = 0; x < w; ++x) {
        ASSERT_EQ(rows[row * s + x], At(r.left + x, r.bottom - 1 - row)) << "row " << row;
      }
      for (uint32_t x = w; x < s; ++x) {
        // Full width: the canvas's own padding; else untouched.
        ASSERT_EQ(rows[row * s + x], w == width ? 0xAA : kGuard) << "padding of row " << row;
      }
    }
    for (size_t i = s * h; i < rows.size(); ++i) ASSERT_EQ(rows[i], kGuard) << "past the rows";
  }
}

}  // namespace
