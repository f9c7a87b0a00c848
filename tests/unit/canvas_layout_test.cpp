#include "canvas/canvas_layout.h"

#include <gtest/gtest.h>

namespace {

TEST(CanvasLayout, RowsAreFourByteAlignedAndBottomUp) {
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
  EXPECT_EQ(PixelBytes(65536, 1), 0u);
  if (sizeof(size_t) == 4) {
    EXPECT_EQ(PixelBytes(65535, 65535), 0u);
  }
}

TEST(CanvasLayout, StartPaletteIsGreyPenOnWhite) {
  PaletteEntry palette[kPaletteEntries];
  FillStartPalette(palette);
  for (int i = 0; i < kPaletteEntries; ++i) {
    SCOPED_TRACE(i);
    const uint8_t level = i == 1 ? 0x78 : i == 255 ? 0xFF : 0;
    EXPECT_EQ(palette[i].blue, level);
    EXPECT_EQ(palette[i].green, level);
    EXPECT_EQ(palette[i].red, level);
    EXPECT_EQ(palette[i].reserved, 0);
  }
}

}  // namespace
