/*
 * Checks the canvas helpers in two groups: where pixels lie in memory and what the start palette
 * holds, then how rectangles are clipped and outlined. Most tests compare against tables of worked
 * values; the outline test instead paints its bands into a small grid and compares each pixel with
 * a rule of its own. The tests share no state and can run in any order.
 */
#include "common/canvas_layout.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(CanvasLayout, RowsAreFourByteAlignedAndBottomUp) {
  // In the 601-wide case, rows are padded to 604 bytes and ten of them take 6040. The top row is
  // stored last, at 9 x 604 = 5436, and the bottom row starts at 0.
  struct {
    uint32_t width, height, stride;
    size_t bytes, top_left, bottom_left;
  } cases[] = {
      {600, 704, 600, 422400, 703u * 600, 0},
      {601, 10, 604, 6040, 5436, 0},
      {1, 1, 4, 4, 0, 0},
      {5, 3, 8, 24, 16, 0},
      {65535, 1, 65536, 65536, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    EXPECT_EQ(RowStride(c.width), c.stride);
    EXPECT_EQ(PixelBytes(c.width, c.height), c.bytes);
    EXPECT_EQ(PixelOffset(c.width, c.height, 0, 0), c.top_left);
    EXPECT_EQ(PixelOffset(c.width, c.height, 0, c.height - 1), c.bottom_left);
  }
  EXPECT_EQ(PixelOffset(601, 10, 600, 9), 600u);  // last pixel of the bottom row
}

TEST(CanvasLayout, SizesThatCannotBeHeldGiveZero) {
  EXPECT_EQ(PixelBytes(0, 10), 0u);
  // A width of 65535 has a size in the table above, so this case pins the limit just past it.
  EXPECT_EQ(PixelBytes(65536, 1), 0u);
  // 65536 x 65535 bytes are more than 32 bits can address.
  EXPECT_EQ(PixelBytes(65535, 65535), sizeof(size_t) == 4 ? 0u : size_t{65536} * 65535);
}

TEST(CanvasLayout, StartPaletteIsGreyPenOnWhite) {
  PaletteEntry palette[kPaletteEntries];
  FillStartPalette(palette);
  for (int i = 0; i < kPaletteEntries; ++i) {
    SCOPED_TRACE(i);
    // Entries other than 1 and 255 must be black, so a stray write anywhere in the table shows.
    const uint8_t level = i == 1 ? 0x78 : i == 255 ? 0xFF : 0;
    EXPECT_EQ(palette[i].blue, level);
    EXPECT_EQ(palette[i].green, level);
    EXPECT_EQ(palette[i].red, level);
    EXPECT_EQ(palette[i].reserved, 0);
  }
}

}  // namespace

namespace {

TEST(CanvasRect, BetweenTwoCornersClippedToTheCanvas) {
  // Both corners belong to the rectangle, but right and bottom are exclusive: 10 to 30 gives left
  // 10 and right 31. In the last case, adding one to the corner before clipping it would overflow.
  const struct {
    int32_t x0, y0, x1, y1;
    CanvasRect want;
  } cases[] = {
      {10, 20, 30, 25, {10, 20, 31, 26}},
      {30, 25, 10, 20, {10, 20, 31, 26}},  // either order
      {30, 20, 10, 25, {10, 20, 31, 26}},
      {5, 5, 5, 5, {5, 5, 6, 6}},          // one pixel
      {-7, -3, 4, 2, {0, 0, 5, 3}},        // off the top left
      {95, 45, 200, 300, {95, 45, 100, 50}},  // off the bottom right
      {99, 49, 99, 49, {99, 49, 100, 50}},
      {100, 10, 120, 20, {100, 10, 100, 21}},  // right of the canvas: empty
      {2147483647, 0, 2147483647, 0, {100, 0, 100, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1);
    const CanvasRect r = RectBetween(c.x0, c.y0, c.x1, c.y1, 100, 50);
    EXPECT_EQ(r.left, c.want.left);
    EXPECT_EQ(r.top, c.want.top);
    EXPECT_EQ(r.right, c.want.right);
    EXPECT_EQ(r.bottom, c.want.bottom);
  }
  EXPECT_TRUE(IsEmptyRect(RectBetween(100, 10, 120, 20, 100, 50)));
  // Column 99 is the last of the 100, so one column remains.
  EXPECT_FALSE(IsEmptyRect(RectBetween(99, 10, 120, 20, 100, 50)));
}

// Paints the bands into a grid and counts how often each pixel was covered.
TEST(CanvasRect, FrameBandsCoverTheOutlineOnce) {
  const struct {
    CanvasRect rect;
    int32_t line;
  } cases[] = {{{2, 3, 12, 9}, 1}, {{2, 3, 12, 9}, 2}, {{0, 0, 16, 16}, 4}, {{1, 1, 5, 20}, 2},
               {{1, 1, 6, 20}, 2}, {{0, 0, 1, 1}, 16}, {{3, 3, 4, 10}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << " rect " << c.rect.left << ","
                                    << c.rect.top << "-" << c.rect.right << "," << c.rect.bottom);
    // The farthest rectangle edge is at 20, so a band that spills slightly over the right or
    // bottom still lands in the grid and is counted.
    int grid[24][24] = {};
    CanvasRect bands[4];
    const int n = FrameBands(c.rect, c.line, bands);
    for (int i = 0; i < n; ++i)
      for (int32_t y = bands[i].top; y < bands[i].bottom; ++y)
        for (int32_t x = bands[i].left; x < bands[i].right; ++x) ++grid[y][x];
    for (int32_t y = 0; y < 24; ++y) {
      for (int32_t x = 0; x < 24; ++x) {
        const bool inside = x >= c.rect.left && x < c.rect.right && y >= c.rect.top &&
                            y < c.rect.bottom;
        // Distance to the nearest edge, 0 on the outermost pixels. A line of 2 covers distances 0
        // and 1: a rectangle 4 wide is filled, while one 5 wide keeps its middle column clear.
        const int32_t from_edge = std::min(std::min(x - c.rect.left, c.rect.right - 1 - x),
                                           std::min(y - c.rect.top, c.rect.bottom - 1 - y));
        // The count must be exactly 1, so bands that overlap at a corner fail as surely as a gap
        // does.
        ASSERT_EQ(grid[y][x], inside && from_edge < c.line ? 1 : 0) << "at " << x << ", " << y;
      }
    }
  }
  CanvasRect bands[4];
  EXPECT_EQ(FrameBands({5, 5, 5, 9}, 1, bands), 0) << "empty";
}

}  // namespace
