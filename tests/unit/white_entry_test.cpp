// The entry the size dialog extends a canvas with: 255 when it is white,
// else the entry nearest to white.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "canvas/pixel_ops.h"

namespace {

struct Palette {
  PaletteEntry entries[kPaletteEntries];
};

Palette Filled(uint8_t grey) {
  Palette p;
  for (PaletteEntry& e : p.entries) e = {grey, grey, grey, 0};
  return p;
}

Palette With(Palette p, int index, uint8_t red, uint8_t green, uint8_t blue) {
  p.entries[index] = {blue, green, red, 0};
  return p;
}

Palette StartUp() {
  Palette p;
  FillStartPalette(p.entries);
  return p;
}

TEST(WhiteEntry, TableOfPalettes) {
  const struct {
    const char* name;
    Palette palette;
    uint8_t want;
  } cases[] = {
      {"the start-up palette", StartUp(), 255},
      {"white at 255 and at 3", With(With(Filled(0), 255, 255, 255, 255), 3, 255, 255, 255), 255},
      {"white at 17 only", With(Filled(0), 17, 255, 255, 255), 17},
      {"no white: the palest", With(With(Filled(0), 200, 250, 251, 252), 9, 240, 255, 255), 200},
      {"no white: equals, the lowest", With(With(Filled(0), 40, 255, 254, 255), 30, 254, 255, 255),
       30},
      {"all one grey", Filled(90), 0},
      {"255 nearly white, 254 white", With(With(Filled(0), 255, 255, 255, 254), 254, 255, 255, 255),
       254},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, WhiteEntry(c.palette.entries)) << c.name;
  }
}

TEST(WhiteEntry, ResizeExtendsWithTheFill) {
  // 3 × 2 grown to 6 × 3: the new columns, the new row and the bytes after
  // each row take the fill; the old pixels stay at the top left.
  const uint8_t old_rows[] = {4, 5, 6, 0, 1, 2, 3, 0};  // bottom row first
  std::vector<uint8_t> grown(RowStride(6) * 3, 0xCD);
  ResizeRows(old_rows, 3, 2, grown.data(), 6, 3, 42);
  const uint8_t want[3][8] = {{1, 2, 3, 42, 42, 42, 42, 42},
                              {4, 5, 6, 42, 42, 42, 42, 42},
                              {42, 42, 42, 42, 42, 42, 42, 42}};
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < RowStride(6); ++x) {
      EXPECT_EQ(want[y][x], grown[(2 - y) * RowStride(6) + x]) << "x " << x << " y " << y;
    }
  }
}

}  // namespace
