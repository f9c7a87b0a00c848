// The true-colour reduction against libimagequant, both without dithering,
// on photographs and screenshots that Debian's desktop background packages
// ship (read with libjpeg and libpng) and on line art drawn here: mean PSNR
// and time per megapixel of each, and the worst picture's gap between the
// two; then the time of small pictures of a few thousand exact colours,
// where the merging of exact colours does its work. Run by hand:
//   build/native/colour_reduce_bench [FILE.jpg|FILE.png ...]
// With no files it takes the ones listed in kDefaultFiles that are there.
#include <cstddef>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <libimagequant.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "canvas/colour_reduce.h"

namespace {

// mate-backgrounds (photographs, rendered desktop art) and desktop-base
// (login screenshots).
const char* const kDefaultFiles[] = {
    "/usr/share/backgrounds/mate/nature/Aqua.jpg",
    "/usr/share/backgrounds/mate/nature/Dune.jpg",
    "/usr/share/backgrounds/mate/nature/FreshFlower.jpg",
    "/usr/share/backgrounds/mate/nature/Garden.jpg",
    "/usr/share/backgrounds/mate/nature/LadyBird.jpg",
    "/usr/share/backgrounds/mate/nature/RainDrops.jpg",
    "/usr/share/backgrounds/mate/nature/Storm.jpg",
    "/usr/share/backgrounds/mate/nature/YellowFlower.jpg",
    "/usr/share/backgrounds/mate/desktop/Stripes.png",
    "/usr/share/backgrounds/mate/desktop/Ubuntu-Mate-Cold-no-logo.png",
    "/usr/share/backgrounds/mate/abstract/Flow.png",
    "/usr/share/desktop-base/joy-theme/login/sddm-preview.jpg",
    "/usr/share/desktop-base/lines-theme/login/sddm-preview.jpg",
    "/usr/share/desktop-base/softwaves-theme/login/sddm-preview.jpg",
    "/usr/share/desktop-base/spacefun-theme/login/sddm-preview.jpg",
};

struct Image {
  std::string name;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;  // top row first
};

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool ReadJpeg(const std::string& path, Image* image) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  jpeg_decompress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  image->width = info.output_width;
  image->height = info.output_height;
  image->rgb.resize(size_t{image->width} * image->height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = &image->rgb[size_t{info.output_scanline} * image->width * 3];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return true;
}

bool ReadPng(const std::string& path, Image* image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  png.format = PNG_FORMAT_RGB;
  image->width = png.width;
  image->height = png.height;
  image->rgb.resize(PNG_IMAGE_SIZE(png));
  const bool ok = png_image_finish_read(&png, nullptr, image->rgb.data(), 0, nullptr) != 0;
  png_image_free(&png);
  return ok;
}

// Line art as the program's users draw it, anti-aliased strokes on white,
// 1600 x 1200: grey and black (few colours), or in four inks (many).
Image LineArt(bool coloured) {
  static const uint8_t kInks[4][3] = {
      {0, 0, 0}, {0x78, 0x78, 0x78}, {0xC0, 0x20, 0x10}, {0x10, 0x40, 0xB0}};
  Image image;
  image.name = coloured ? "line art, four inks (drawn here)" : "line art, grey (drawn here)";
  image.width = 1600;
  image.height = 1200;
  image.rgb.assign(size_t{image.width} * image.height * 3, 255);
  for (int stroke = 0; stroke < 60; ++stroke) {
    const double cx = 800 + 700 * std::sin(stroke * 1.7), cy = 600 + 500 * std::cos(stroke * 2.3);
    const double radius = 60 + (stroke * 37) % 300, width = 0.8 + (stroke % 4) * 0.7;
    const uint8_t* ink = kInks[coloured ? stroke % 4 : stroke % 2];
    for (uint32_t y = 0; y < image.height; ++y) {
      for (uint32_t x = 0; x < image.width; ++x) {
        const double d = std::fabs(std::hypot(x - cx, y - cy) - radius);
        if (d > width + 1) continue;
        const double cover = std::min(1.0, std::max(0.0, width + 0.5 - d));
        uint8_t* p = &image.rgb[(size_t{y} * image.width + x) * 3];
        for (int c = 0; c < 3; ++c)
          p[c] = static_cast<uint8_t>(p[c] + cover * (ink[c] - p[c]) + 0.5);
      }
    }
  }
  return image;
}

double Psnr(const Image& image, const std::vector<uint8_t>& shown) {
  double error = 0;
  for (size_t i = 0; i < image.rgb.size(); ++i) {
    const double d = double(image.rgb[i]) - double(shown[i]);
    error += d * d;
  }
  const double mse = error / double(image.rgb.size());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

void ReadRow(const void* source, uint32_t y, uint32_t* out) {
  const Image& image = *static_cast<const Image*>(source);
  const uint8_t* p = &image.rgb[size_t{y} * image.width * 3];
  for (uint32_t x = 0; x < image.width; ++x, p += 3) {
    out[x] = static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
  }
}

// Ours, as the paste runs it: plan, then map into canvas rows.
double RunOurs(const Image& image, std::vector<uint8_t>* shown) {
  const TrueColourPicture picture = {image.width, image.height, ReadRow, &image};
  std::vector<uint8_t> canvas(size_t{RowStride(image.width)} * image.height);
  const Clock::time_point start = Clock::now();
  ColourReduction reduction;
  if (!PlanColourReduction(picture, &reduction, nullptr)) return -1;
  MapColourReduction(picture, &reduction, canvas.data(), image.width, nullptr);
  const double seconds = Seconds(start);
  shown->resize(image.rgb.size());
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const PaletteEntry& e =
          reduction.palette[canvas[PixelOffset(image.width, image.height, x, y)]];
      uint8_t* p = &(*shown)[(size_t{y} * image.width + x) * 3];
      p[0] = e.red, p[1] = e.green, p[2] = e.blue;
    }
  }
  ReleaseColourReduction(&reduction);
  return seconds;
}

// The peer with its defaults and no dithering: quantize, then remap.
double RunLibimagequant(const Image& image, std::vector<uint8_t>* shown) {
  std::vector<uint8_t> rgba(size_t{image.width} * image.height * 4);
  for (size_t i = 0, n = size_t{image.width} * image.height; i < n; ++i) {
    std::memcpy(&rgba[4 * i], &image.rgb[3 * i], 3);
    rgba[4 * i + 3] = 255;
  }
  std::vector<uint8_t> indices(size_t{image.width} * image.height);
  const Clock::time_point start = Clock::now();
  liq_attr* attr = liq_attr_create();
  liq_image* input = liq_image_create_rgba(attr, rgba.data(), static_cast<int>(image.width),
                                           static_cast<int>(image.height), 0);
  liq_result* result = nullptr;
  if (liq_image_quantize(input, attr, &result) != LIQ_OK) return -1;
  liq_set_dithering_level(result, 0);
  liq_write_remapped_image(result, input, indices.data(), indices.size());
  const liq_palette* palette = liq_get_palette(result);
  const double seconds = Seconds(start);
  shown->resize(image.rgb.size());
  for (size_t i = 0; i < indices.size(); ++i) {
    const liq_color& c = palette->entries[indices[i]];
    (*shown)[3 * i] = c.r, (*shown)[3 * i + 1] = c.g, (*shown)[3 * i + 2] = c.b;
  }
  liq_result_destroy(result);
  liq_image_destroy(input);
  liq_attr_destroy(attr);
  return seconds;
}

// The best of three runs, so that a busy machine counts less.
template <typename Run>
double BestOf3(Run run, const Image& image, std::vector<uint8_t>* shown) {
  double best = run(image, shown);
  for (int i = 0; i < 2 && best >= 0; ++i) best = std::min(best, run(image, shown));
  return best;
}

// A 64 x 64 picture of n distinct colours (n at most 4096), spread over the
// colour cube, each colour on at least one pixel.
Image ManyColours(uint32_t n) {
  Image image;
  image.name = std::to_string(n) + " colours, 64x64";
  image.width = 64;
  image.height = 64;
  image.rgb.resize(size_t{64} * 64 * 3);
  for (uint32_t i = 0; i < 64 * 64; ++i) {
    const uint32_t k = i % n * 2654435761u >> 8;
    image.rgb[3 * i] = static_cast<uint8_t>(k), image.rgb[3 * i + 1] = static_cast<uint8_t>(k >> 8);
    image.rgb[3 * i + 2] = static_cast<uint8_t>(k >> 16);
  }
  return image;
}

// The median of nine runs of ours on a small picture, in milliseconds, and
// the PSNR of what it shows.
double SmallPictureMs(const Image& image, double* psnr) {
  std::vector<double> times;
  std::vector<uint8_t> shown;
  for (int i = 0; i < 9; ++i) times.push_back(RunOurs(image, &shown));
  std::sort(times.begin(), times.end());
  *psnr = Psnr(image, shown);
  return 1000 * times[4];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) paths.push_back(argv[i]);
  if (paths.empty()) {
    for (const char* path : kDefaultFiles) {
      if (FILE* f = std::fopen(path, "rb")) {
        std::fclose(f);
        paths.push_back(path);
      }
    }
  }
  std::vector<Image> images;
  for (const std::string& path : paths) {
    Image image;
    // The last three parts of the path: the login previews share a name.
    size_t cut = path.size();
    for (int parts = 0; parts < 3 && cut != std::string::npos && cut > 0; ++parts) {
      cut = path.find_last_of('/', cut - 1);
    }
    image.name = cut == std::string::npos ? path : path.substr(cut + 1);
    const bool read = EndsWith(path, ".png") ? ReadPng(path, &image) : ReadJpeg(path, &image);
    if (!read) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    images.push_back(std::move(image));
  }
  if (images.empty()) {
    std::fprintf(stderr, "no pictures: install mate-backgrounds and desktop-base, or name files\n");
  }
  images.push_back(LineArt(false));
  images.push_back(LineArt(true));

  std::printf("%-40s %11s  %8s %10s  %8s %10s\n", "picture", "size", "ours dB", "ours ms/MP",
              "liq dB", "liq ms/MP");
  double sum_ours = 0, sum_liq = 0, time_ours = 0, time_liq = 0, megapixels = 0;
  double worst_gap = 1e9;
  std::string worst_name;
  for (const Image& image : images) {
    std::vector<uint8_t> shown;
    const double mp = double(image.width) * image.height / 1e6;
    const double ours = BestOf3(RunOurs, image, &shown);
    const double ours_db = Psnr(image, shown);
    const double liq = BestOf3(RunLibimagequant, image, &shown);
    const double liq_db = Psnr(image, shown);
    if (ours < 0 || liq < 0) {
      std::fprintf(stderr, "%s: a quantizer failed\n", image.name.c_str());
      return 1;
    }
    std::printf("%-40s %5ux%-5u  %8.2f %10.1f  %8.2f %10.1f\n", image.name.c_str(), image.width,
                image.height, ours_db, 1000 * ours / mp, liq_db, 1000 * liq / mp);
    if (ours_db - liq_db < worst_gap) worst_gap = ours_db - liq_db, worst_name = image.name;
    sum_ours += ours_db, sum_liq += liq_db, time_ours += ours, time_liq += liq, megapixels += mp;
  }
  const double n = double(images.size());
  std::printf("%-40s %11s  %8.2f %10.1f  %8.2f %10.1f\n", "mean (time: all pictures)", "",
              sum_ours / n, 1000 * time_ours / megapixels, sum_liq / n,
              1000 * time_liq / megapixels);
  std::printf("%-40s %11s  %+8.2f dB (ours - liq): %s\n", "worst picture", "", worst_gap,
              worst_name.c_str());
  std::printf("\n%-40s %8s %8s\n", "small picture", "ours ms", "ours dB");
  for (uint32_t n : {300u, 1024u, 2048u, 4096u}) {
    const Image image = ManyColours(n);
    double psnr = 0;
    const double ms = SmallPictureMs(image, &psnr);
    std::printf("%-40s %8.2f %8.2f\n", image.name.c_str(), ms, psnr);
  }
  return 0;
}
