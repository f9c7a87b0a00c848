// The reduction of true colour to the 8-bit canvas: exact palettes up to 253
// colours of the picture's own, the quantizer beyond, alpha over white (the
// pens' reserved entries: colour_reserve_test.cpp).
#include "canvas/colour_reduce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "colour_picture.h"

namespace {

struct Reduced {
  std::vector<uint8_t> canvas;  // bottom-up, RowStride(canvas_width) a row
  PaletteEntry palette[kPaletteEntries];
  uint32_t colours;
  bool exact;
  int ticks;
};

void CountTick(void* context) { ++*static_cast<int*>(context); }

Reduced Reduce(const Picture& p, uint32_t canvas_width = 0) {
  if (canvas_width == 0) canvas_width = p.width;
  Reduced out;
  out.ticks = 0;
  const ReduceProgress progress = {CountTick, &out.ticks, nullptr, 0};
  const TrueColourPicture picture = {p.width, p.height, ReadRow, &p};
  ColourReduction reduction;
  EXPECT_TRUE(PlanColourReduction(picture, &reduction, &progress));
  out.canvas.assign(RowStride(canvas_width) * p.height, 0xCD);
  MapColourReduction(picture, &reduction, out.canvas.data(), canvas_width, &progress);
  std::copy(reduction.palette, reduction.palette + kPaletteEntries, out.palette);
  out.colours = reduction.colours;
  out.exact = reduction.exact;
  ReleaseColourReduction(&reduction);
  return out;
}

// The colour each canvas pixel shows, top row first.
uint32_t Shown(const Reduced& r, const Picture& p, uint32_t x, uint32_t y,
               uint32_t canvas_width = 0) {
  if (canvas_width == 0) canvas_width = p.width;
  return Colour(r.palette[r.canvas[PixelOffset(canvas_width, p.height, x, y)]]);
}

// n distinct colours over a picture of 37 × 11, each used at least once,
// with red and blue unlike.
Picture Distinct(uint32_t n) {
  Picture p{37, 11, {}};
  for (uint32_t i = 0; i < p.width * p.height; ++i) {
    const uint32_t k = (i * 7919) % n;
    p.rgb.push_back(k * 40503u % 256 << 16 | k << 8 | (255 - k / 2));
  }
  return p;
}

TEST(ColourReduce, ExactPalettes) {
  for (uint32_t n : {1u, 2u, 252u, 253u}) {
    SCOPED_TRACE(testing::Message() << n << " colours");
    const Picture p = Distinct(n);
    const Reduced r = Reduce(p);
    EXPECT_TRUE(r.exact);
    EXPECT_EQ(n, r.colours);
    std::set<uint32_t> entries;
    for (uint32_t i = kFirstPictureEntry; i < kFirstPictureEntry + r.colours; ++i) {
      entries.insert(Colour(r.palette[i]));
      EXPECT_EQ(0, r.palette[i].reserved);
    }
    EXPECT_EQ(n, entries.size()) << "every entry a colour of its own";
    for (uint32_t y = 0; y < p.height; ++y) {
      for (uint32_t x = 0; x < p.width; ++x) {
        ASSERT_EQ(p.rgb[y * p.width + x], Shown(r, p, x, y)) << "x " << x << " y " << y;
      }
    }
  }
}

TEST(ColourReduce, MoreThan256ColoursGoToTheQuantizer) {
  const Picture p = Distinct(257);
  const Reduced r = Reduce(p);
  EXPECT_FALSE(r.exact);
  EXPECT_GE(r.colours, 200u);
  EXPECT_LE(r.colours, kPictureEntries);
  // 257 colours in 253 entries: nearly all stay exactly, none goes far.
  int moved = 0;
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint32_t want = p.rgb[y * p.width + x], got = Shown(r, p, x, y);
      int d = 0;
      for (int shift : {0, 8, 16})
        d += std::abs(int(want >> shift & 255) - int(got >> shift & 255));
      EXPECT_LE(d, 24) << "x " << x << " y " << y;
      moved += d != 0;
    }
  }
  EXPECT_LT(moved, 60);
}

// Peak signal to noise ratio of the shown picture, in dB.
double Psnr(const Reduced& r, const Picture& p) {
  double error = 0;
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint32_t want = p.rgb[y * p.width + x], got = Shown(r, p, x, y);
      for (int shift : {0, 8, 16}) {
        const double d = double(want >> shift & 255) - double(got >> shift & 255);
        error += d * d;
      }
    }
  }
  const double mse = error / (3.0 * p.width * p.height);
  return 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(ColourReduce, SmoothPicturesKeepTheirQuality) {
  // A two-way gradient of 65536 colours, and the same with a sharp grey line
  // across it: the nearest entry of a made palette, with no dithering.
  Picture p{256, 256, {}};
  for (uint32_t y = 0; y < 256; ++y) {
    for (uint32_t x = 0; x < 256; ++x) p.rgb.push_back(x << 16 | y << 8 | (255 - (x + y) / 2));
  }
  const Reduced gradient = Reduce(p);
  EXPECT_FALSE(gradient.exact);
  EXPECT_EQ(kPictureEntries, gradient.colours);
  EXPECT_GT(Psnr(gradient, p), 34.5);
  for (uint32_t x = 0; x < 256; ++x) p.rgb[100 * 256 + x] = 0x787878;
  const Reduced lined = Reduce(p);
  EXPECT_GT(Psnr(lined, p), 34.5);
  for (uint32_t x = 0; x < 256; x += 17) EXPECT_EQ(0x787878u, Shown(lined, p, x, 100)) << x;
  EXPECT_GT(gradient.ticks, 0) << "a tall picture reports progress";
}

TEST(ColourReduce, ExtraColumnsRepeatTheLastPixel) {
  const Picture p{5, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
  for (bool many : {false, true}) {
    SCOPED_TRACE(many ? "quantized" : "exact");
    Picture q = p;
    if (many) {
      for (uint32_t i = 0; i < 300; ++i) q.rgb.push_back(i * 0x010203u);
      q.height += 60;
    }
    const Reduced r = Reduce(q, 8);
    for (uint32_t y = 0; y < 2; ++y) {
      const uint8_t last = r.canvas[PixelOffset(8, q.height, 4, y)];
      for (uint32_t x = 5; x < 8; ++x) EXPECT_EQ(last, r.canvas[PixelOffset(8, q.height, x, y)]);
    }
  }
}

TEST(ColourReduce, AlphaOverWhite) {
  const struct {
    uint32_t colour, alpha, want;
  } cases[] = {
      {0, 0, 255},   {200, 0, 255},   {0, 255, 0}, {200, 255, 200}, {255, 128, 255},
      {0, 128, 127}, {100, 128, 177}, {0, 1, 254}, {0, 254, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, OverWhite(c.colour, c.alpha)) << c.colour << " at alpha " << c.alpha;
  }
}

}  // namespace
