// A PNG file from the clipboard as a packed bitmap: written by libpng,
// decoded by the plug-in's decoder, drawn as the paste draws it.
#include "import/png_picture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A 5 x 3 picture with no symmetry: RGB bytes, top row first.
Bytes SamplePicture(int channels) {
  Bytes rgb;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      const uint8_t c[4] = {static_cast<uint8_t>(x * 50), static_cast<uint8_t>(y * 100 + x),
                            static_cast<uint8_t>(x == y ? 255 : 7), static_cast<uint8_t>(x * 60)};
      rgb.insert(rgb.end(), c, c + channels);
    }
  }
  return rgb;
}

Bytes WritePng(const Bytes& pixels, uint32_t format) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = 5;
  image.height = 3;
  image.format = format;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
  Bytes file(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, file.data(), &size, 0, pixels.data(), 0, nullptr));
  file.resize(size);
  return file;
}

// The colour each pixel of the drawn canvas shows, RGB top row first.
Bytes Drawn(const Bytes& file, DibVerdict* verdict) {
  PngPicture picture;
  DibLayout layout;
  *verdict = DecodePngPicture(file.data(), file.size(), &picture, &layout);
  if (*verdict != DibUsable) return {};
  DibPicture drawn;
  EXPECT_EQ(DibUsable,
            PrepareDibPicture(layout, picture.pixels, picture.pixel_bytes, &drawn, nullptr));
  PaletteEntry palette[kPaletteEntries] = {};
  Bytes canvas(RowStride(layout.width) * layout.height);
  CopyDibPicture(&drawn, palette, canvas.data(), layout.width, nullptr);
  ReleaseDibPicture(&drawn);
  ReleasePngPicture(&picture);
  Bytes rgb;
  for (uint32_t y = 0; y < layout.height; ++y) {
    for (uint32_t x = 0; x < layout.width; ++x) {
      const PaletteEntry& e = palette[canvas[PixelOffset(layout.width, layout.height, x, y)]];
      rgb.insert(rgb.end(), {e.red, e.green, e.blue});
    }
  }
  return rgb;
}

TEST(PngPicture, TrueColourAndAlphaComeOutAsTheyShould) {
  DibVerdict verdict;
  EXPECT_EQ(SamplePicture(3), Drawn(WritePng(SamplePicture(3), PNG_FORMAT_RGB), &verdict));
  EXPECT_EQ(DibUsable, verdict);

  // With alpha: over white, each colour c at alpha A as c * A / 255 + 255 - A,
  // rounded; alpha runs 0, 60, 120, 180, 240 across.
  const Bytes want = {
      255, 255, 255,  207, 195, 197,  182, 136, 138,  181, 77,  80,  203, 19,  22,
      255, 255, 255,  207, 219, 255,  182, 183, 138,  181, 148, 80,  203, 113, 22,
      255, 255, 255,  207, 242, 197,  182, 230, 255,  181, 218, 80,  203, 207, 22,
  };
  EXPECT_EQ(want, Drawn(WritePng(SamplePicture(4), PNG_FORMAT_RGBA), &verdict));
  EXPECT_EQ(DibUsable, verdict);
}

TEST(PngPicture, FilesItCannotReadAreRefused) {
  Bytes cut = WritePng(SamplePicture(3), PNG_FORMAT_RGB);
  cut.resize(cut.size() - 20);
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"empty", {}},
      {"not a PNG", {'B', 'M', 0, 0}},
      {"cut short", cut},
  };
  for (const auto& c : cases) {
    DibVerdict verdict;
    Drawn(c.file, &verdict);
    EXPECT_EQ(DibUnusable, verdict) << c.name;
  }
}

}  // namespace
