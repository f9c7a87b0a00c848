// The pens' entries in a reduced palette: entry 0 black, 1 grey 0x78 and 255
// white whatever the picture, the picture's own colours in entries 2 to 254,
// and the picture's black, grey and white pixels on the reserved entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "canvas/colour_reduce.h"
#include "colour_picture.h"

namespace {

bool IsReserved(uint32_t rgb) { return rgb == 0 || rgb == 0x787878 || rgb == 0xFFFFFF; }

// `others` colours that are none of the reserved three, each on at least one
// pixel, then (with_pens) a black, a grey and a white pixel; 40 pixels a row.
Picture Colours(uint32_t others, bool with_pens) {
  Picture p{40, 0, {}};
  for (uint32_t k = 0; k < others; ++k) {
    // Red and blue unlike, green counts up: distinct, never grey.
    p.rgb.push_back((k * 53 + 7) % 256 << 16 | (k % 256) << 8 | (k / 256 * 64 + 100 + k % 3));
  }
  if (with_pens) {
    for (uint32_t rgb : {0x000000u, 0x787878u, 0xFFFFFFu}) p.rgb.push_back(rgb);
  }
  // Fill the last row with the colours again, first ones first.
  for (uint32_t i = 0; p.rgb.size() % p.width != 0; ++i) p.rgb.push_back(p.rgb[i]);
  p.height = static_cast<uint32_t>(p.rgb.size() / p.width);
  return p;
}

// A smooth picture of 65536 colours with a black, a grey and a white line.
Picture Gradient() {
  Picture p{256, 256, {}};
  for (uint32_t y = 0; y < 256; ++y) {
    for (uint32_t x = 0; x < 256; ++x) p.rgb.push_back(x << 16 | y << 8 | (255 - (x + y) / 2));
  }
  for (uint32_t x = 0; x < 256; ++x) {
    p.rgb[10 * 256 + x] = 0, p.rgb[20 * 256 + x] = 0x787878, p.rgb[30 * 256 + x] = 0xFFFFFF;
  }
  return p;
}

int Distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift : {0, 8, 16}) d += std::abs(int(a >> shift & 255) - int(b >> shift & 255));
  return d;
}

TEST(ColourReserve, PensKeepTheirEntries) {
  const struct {
    const char* name;
    Picture picture;
    bool exact;
    int most_moved;  // the farthest a pixel's colour may move (sum over channels)
  } cases[] = {
      {"3 pens' colours alone", Colours(0, true), true, 0},
      {"1 colour", Colours(1, false), true, 0},
      {"253 colours", Colours(253, false), true, 0},
      {"253 colours and the pens' (256 in all)", Colours(253, true), true, 0},
      {"254 colours", Colours(254, false), false, 48},
      {"254 colours and the pens'", Colours(254, true), false, 48},
      {"256 colours", Colours(256, false), false, 48},
      {"256 colours and the pens'", Colours(256, true), false, 48},
      {"257 colours", Colours(257, false), false, 48},
      {"257 colours and the pens'", Colours(257, true), false, 48},
      {"65536 colours with pens' lines", Gradient(), false, 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture& p = c.picture;
    const TrueColourPicture picture = {p.width, p.height, ReadRow, &p};
    ColourReduction r;
    ASSERT_TRUE(PlanColourReduction(picture, &r, nullptr));
    std::vector<uint8_t> canvas(RowStride(p.width) * p.height, 0xCD);
    MapColourReduction(picture, &r, canvas.data(), p.width, nullptr);
    EXPECT_EQ(c.exact, r.exact);
    EXPECT_LE(r.colours, kPictureEntries);
    EXPECT_EQ(0x000000u, Colour(r.palette[0]));
    EXPECT_EQ(0x787878u, Colour(r.palette[1]));
    EXPECT_EQ(0xFFFFFFu, Colour(r.palette[255]));
    for (const PaletteEntry& e : r.palette) EXPECT_EQ(0, e.reserved);
    if (r.exact) {
      std::set<uint32_t> own;
      for (uint32_t i = kFirstPictureEntry; i < kFirstPictureEntry + r.colours; ++i) {
        EXPECT_FALSE(IsReserved(Colour(r.palette[i]))) << "entry " << i;
        own.insert(Colour(r.palette[i]));
      }
      EXPECT_EQ(r.colours, own.size()) << "every entry a colour of its own";
    }
    for (uint32_t y = 0; y < p.height; ++y) {
      for (uint32_t x = 0; x < p.width; ++x) {
        const uint32_t want = p.rgb[y * p.width + x];
        const uint8_t index = canvas[PixelOffset(p.width, p.height, x, y)];
        ASSERT_TRUE(index < kFirstPictureEntry + r.colours || index == 255)
            << "x " << x << " y " << y << " index " << int(index);
        const uint32_t got = Colour(r.palette[index]);
        if (IsReserved(want)) {
          const uint8_t entry = want == 0 ? 0 : want == 0x787878 ? 1 : 255;
          ASSERT_EQ(entry, index) << "x " << x << " y " << y;
        }
        ASSERT_LE(Distance(want, got), c.most_moved)
            << "x " << x << " y " << y << " want " << want << " got " << got;
      }
    }
    ReleaseColourReduction(&r);
  }
}

}  // namespace
