// PNG transparency by tRNS, put over white like an alpha channel: palette
// entries with alphas, the transparent grey and the transparent colour, each
// as the plug-in's decoder hands it over and as the paste draws it.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "import/png_picture.h"
#include "plugins/ifpng/png_decode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The rows and want of every case are written out for this size, so changing it means rewriting
// the table.
constexpr uint32_t kWidth = 4, kHeight = 2;

struct TrnsCase {
  const char* name;
  int colour_type;  // PNG_COLOR_TYPE_PALETTE, _GRAY or _RGB
  int depth;
  bool interlaced;
  std::vector<png_color> palette;
  // May be shorter than the palette; entries without an alpha stay opaque. With {0, 128} for three
  // colours, blue is drawn unchanged.
  std::vector<uint8_t> alphas;  // palette: tRNS alphas
  // The fields run index, red, green, blue, grey: {0, 0, 0, 0, 1} is grey level 1, and {0, 10, 20,
  // 30, 0} is a colour.
  png_color_16 key;             // grey and RGB: the transparent colour
  Bytes rows;                   // packed PNG rows, top first
  std::vector<uint32_t> want;   // 0xRRGGBB of each pixel, top row first
  // Not empty: this tRNS data is written as it is (libpng writes only good
  // ones), before the first IDAT or, with after_data, after the last.
  Bytes raw_trns = {};
  // Has an effect only together with raw_trns, since otherwise InsertTrns is not called.
  bool after_data = false;
};

void PutBigEndian(Bytes* out, uint32_t v) {
  for (int shift : {24, 16, 8, 0}) out->push_back(static_cast<uint8_t>(v >> shift));
}

// The file with a tRNS chunk of `data` before the chunk at the first IDAT or
// at IEND.
Bytes InsertTrns(const Bytes& file, const Bytes& data, bool after_data) {
  const char* before = after_data ? "IEND" : "IDAT";
  // Chunks start after the 8-byte PNG signature. The walk has no end check, so the file must
  // contain the chunk looked for.
  size_t at = 8;
  while (std::memcmp(&file[at + 4], before, 4) != 0) {
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence 12 bytes besides
    // the data. IHDR with its 13 data bytes moves the position from 8 to 33.
    at += 12 + (uint32_t{file[at]} << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3]);
  }
  Bytes chunk;
  PutBigEndian(&chunk, static_cast<uint32_t>(data.size()));
  chunk.insert(chunk.end(), {'t', 'R', 'N', 'S'});
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The CRC covers type and data but not the length field. It has to be right, or a decoder could
  // drop the chunk for its checksum and the case would no longer test the tRNS rules.
  PutBigEndian(&chunk, static_cast<uint32_t>(
                           crc32(0, chunk.data() + 4, static_cast<uInt>(data.size() + 4))));
  Bytes out(file.begin(), file.begin() + static_cast<long>(at));
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), file.begin() + static_cast<long>(at), file.end());
  return out;
}

// libpng calls this many times with pieces of the file, so it appends. The io pointer is the
// vector given to png_set_write_fn.
void WriteToBytes(png_structp png, png_bytep data, png_size_t length) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

Bytes WritePng(const TrnsCase& c) {
  Bytes file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handler given, libpng reports an error by jumping back here. The empty result
  // then stops the test at its check for an empty file.
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "libpng refused to write " << c.name;
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &file, WriteToBytes, nullptr);
  png_set_IHDR(png, info, kWidth, kHeight, c.depth, c.colour_type,
               c.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (c.colour_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, info, c.palette.data(), static_cast<int>(c.palette.size()));
  }
  // With raw data libpng is told of no transparency, so the chunk that InsertTrns adds to the
  // finished file is the only tRNS in it.
  if (!c.raw_trns.empty()) {
  } else if (c.colour_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_tRNS(png, info, c.alphas.data(), static_cast<int>(c.alphas.size()), nullptr);
  } else {
    png_color_16 key = c.key;
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
  // Works for all depths because packed rows fill whole bytes: 2 bytes at 1 bit per pixel give 1
  // per row, and 48 bytes of 16-bit RGB give 24.
  const size_t row_bytes = c.rows.size() / kHeight;
  std::vector<png_bytep> rows;
  for (uint32_t y = 0; y < kHeight; ++y)
    rows.push_back(const_cast<uint8_t*>(&c.rows[y * row_bytes]));
  // Takes whole rows in normal order and makes the Adam7 passes itself, so interlaced cases need
  // no special layout.
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return c.raw_trns.empty() ? file : InsertTrns(file, c.raw_trns, c.after_data);
}

// Half-clear red shows the blend over white: 200 * 128 / 255 + 127 is 227, or 0xE3, while green
// and blue become 127, or 0x7F. The 16-bit rows put the key next to values that share its high
// byte: 0x12FF must stay as 0x12, so the key has to be compared before the samples are cut to 8
// bits.
std::vector<TrnsCase> Cases() {
  const png_color kBlack = {0, 0, 0}, kRed = {200, 0, 0}, kBlue = {0, 0, 160};
  std::vector<TrnsCase> cases = {
      {"palette, 8 bits: entry 0 clear, entry 1 half",
       PNG_COLOR_TYPE_PALETTE,
       8,
       false,
       {kBlack, kRed, kBlue},
       {0, 128},
       {},
       {0, 1, 2, 0, 2, 1, 0, 0},
       {0xFFFFFF, 0xE37F7F, 0x0000A0, 0xFFFFFF, 0x0000A0, 0xE37F7F, 0xFFFFFF, 0xFFFFFF}},
      {"palette, 4 bits, interlaced: entry 0 clear",
       PNG_COLOR_TYPE_PALETTE,
       4,
       true,
       {kBlack, kRed, kBlue},
       {0},
       {},
       {0x01, 0x20, 0x12, 0x00},
       {0xFFFFFF, 0xC80000, 0x0000A0, 0xFFFFFF, 0xC80000, 0x0000A0, 0xFFFFFF, 0xFFFFFF}},
      {"palette, 1 bit: the black entry clear",
       PNG_COLOR_TYPE_PALETTE,
       1,
       false,
       {kBlack, kBlue},
       {0},
       {},
       {0x50, 0xA0},
       {0xFFFFFF, 0x0000A0, 0xFFFFFF, 0x0000A0, 0x0000A0, 0xFFFFFF, 0x0000A0, 0xFFFFFF}},
      {"grey, 8 bits: black clear",
       PNG_COLOR_TYPE_GRAY,
       8,
       false,
       {},
       {},
       {0, 0, 0, 0, 0},
       {0, 0x40, 0x80, 0, 0x78, 0, 1, 0xFF},
       {0xFFFFFF, 0x404040, 0x808080, 0xFFFFFF, 0x787878, 0xFFFFFF, 0x010101, 0xFFFFFF}},
      {"grey, 2 bits: level 1 clear",
       PNG_COLOR_TYPE_GRAY,
       2,
       false,
       {},
       {},
       {0, 0, 0, 0, 1},
       {0x1B, 0x41},  // 0 1 2 3 / 1 0 0 1
       {0x000000, 0xFFFFFF, 0xAAAAAA, 0xFFFFFF, 0xFFFFFF, 0x000000, 0x000000, 0xFFFFFF}},
      {"grey, 8 bits: a key beyond the depth clears nothing",
       PNG_COLOR_TYPE_GRAY,
       8,
       false,
       {},
       {},
       {},
       {0, 0x40, 0x80, 0xFF, 0, 0, 0, 0},
       {0x000000, 0x404040, 0x808080, 0xFFFFFF, 0, 0, 0, 0},
       {0x01, 0x00}},
      {"grey, 8 bits: a tRNS of the wrong length is ignored",
       PNG_COLOR_TYPE_GRAY,
       8,
       false,
       {},
       {},
       {},
       {0, 0x40, 0x80, 0xFF, 0, 0, 0, 0},
       {0x000000, 0x404040, 0x808080, 0xFFFFFF, 0, 0, 0, 0},
       {0x00, 0x00, 0x00}},
      {"palette: a tRNS after the image data is ignored",
       PNG_COLOR_TYPE_PALETTE,
       8,
       false,
       {kBlack, kRed, kBlue},
       {},
       {},
       {0, 1, 2, 0, 2, 1, 0, 0},
       {0x000000, 0xC80000, 0x0000A0, 0x000000, 0x0000A0, 0xC80000, 0x000000, 0x000000},
       {0, 0},
       true},
      {"palette: more alphas than entries, ignored",
       PNG_COLOR_TYPE_PALETTE,
       8,
       false,
       {kBlack, kRed},
       {},
       {},
       {0, 1, 1, 0, 1, 1, 0, 0},
       {0x000000, 0xC80000, 0xC80000, 0x000000, 0xC80000, 0xC80000, 0x000000, 0x000000},
       {0, 0, 0}},
      {"grey, 16 bits: 0x1234 clear, 0x12FF kept",
       PNG_COLOR_TYPE_GRAY,
       16,
       false,
       {},
       {},
       {0, 0, 0, 0, 0x1234},
       {0x12, 0x34, 0x12, 0xFF, 0x00, 0x00, 0x12, 0x34, 0x80, 0x00, 0x12, 0x34, 0x12, 0x33, 0x00,
        0x01},
       {0xFFFFFF, 0x121212, 0x000000, 0xFFFFFF, 0x808080, 0xFFFFFF, 0x121212, 0x000000}},
      {"RGB, 8 bits: (10, 20, 30) clear, (10, 20, 31) kept",
       PNG_COLOR_TYPE_RGB,
       8,
       false,
       {},
       {},
       {0, 10, 20, 30, 0},
       {10, 20, 30, 10, 20, 31, 0, 0, 0, 10, 20, 30, 1, 2, 3, 10, 20, 30, 30, 20, 10, 10, 20, 30},
       {0xFFFFFF, 0x0A141F, 0x000000, 0xFFFFFF, 0x010203, 0xFFFFFF, 0x1E140A, 0xFFFFFF}},
      {"RGB, 8 bits, interlaced: black clear",
       PNG_COLOR_TYPE_RGB,
       8,
       true,
       {},
       {},
       {0, 0, 0, 0, 0},
       {0, 0, 0, 9, 9, 9, 0, 0, 0, 0, 0, 1, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {0xFFFFFF, 0x090909, 0xFFFFFF, 0x000001, 0x050607, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}},
      {"RGB, 16 bits: the key at full precision",
       PNG_COLOR_TYPE_RGB,
       16,
       false,
       {},
       {},
       {0, 0x1000, 0x2000, 0x3000, 0},
       {0x10, 0x00, 0x20, 0x00, 0x30, 0x00, 0x10, 0x00, 0x20, 0x00, 0x30, 0x01,
        0xAB, 0xCD, 0x00, 0x00, 0xFF, 0xFF, 0x10, 0x00, 0x20, 0x00, 0x30, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x20, 0x00, 0x30, 0x00,
        0x10, 0x00, 0x20, 0x00, 0x30, 0x00, 0x10, 0x00, 0x20, 0x00, 0x30, 0x00},
       {0xFFFFFF, 0x102030, 0xAB00FF, 0xFFFFFF, 0x000000, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}},
  };
  return cases;
}

// Both functions ignore their first argument. What DecodePng allocates through this pair must be
// released through the same pair, as malloc needs free.
void* Allocate(void*, size_t bytes) { return std::malloc(bytes); }
void Release(void*, void* block) { std::free(block); }
const PngAllocator kAllocator = {Allocate, Release, nullptr};

// The colour of pixel (x, y) of a decoded picture (y = 0 the top row).
uint32_t ColourAt(const PngPicture& p, uint32_t x, uint32_t y) {
  // Rows are stored bottom first: at height 2, the top row y = 0 is stored row 1.
  const uint8_t* row = p.pixels + (p.height - 1 - y) * p.stride;
  // Without a palette a pixel is three bytes in the order blue, green, red.
  if (p.bits == 24) return uint32_t{row[3 * x + 2]} << 16 | row[3 * x + 1] << 8 | row[3 * x];
  const uint32_t bit = x * p.bits;
  // The leftmost pixel sits in the highest bits. At 4 bits, x = 1 starts at bit 4, so the shift is
  // 0 and the low half of byte 0 is taken; at 8 bits the shift is 0 for every x and the mask is
  // 0xFF.
  const uint32_t index = (row[bit / 8] >> (8 - p.bits - bit % 8)) & ((1u << p.bits) - 1);
  const uint8_t* e = p.colours + 4 * index;
  return uint32_t{e[2]} << 16 | e[1] << 8 | e[0];
}

// Comparing text makes a failure print RRGGBB instead of a decimal number.
std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", v);
  return text;
}

TEST(Trns, KindsPutOverWhite) {
  for (const TrnsCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Bytes file = WritePng(c);
    ASSERT_FALSE(file.empty());

    // The plug-in's decoder.
    PngPicture decoded;
    // A failed decode ends the test, since the pixel loop would otherwise read a picture that was
    // not filled in.
    ASSERT_EQ(kPngOk, DecodePng(file.data(), file.size(), &kAllocator, &decoded));
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        EXPECT_EQ(Hex(c.want[y * kWidth + x]), Hex(ColourAt(decoded, x, y)))
            << "decoded, x " << x << " y " << y;
      }
    }
    // Only now, because ColourAt reads the pixels and colours of the picture.
    ReleasePngPicture(&kAllocator, &decoded);

    // The paste: the same file drawn into a canvas.
    PngPicture pasted;
    DibLayout layout;
    ASSERT_EQ(DibUsable, DecodePngPicture(file.data(), file.size(), &pasted, &layout));
    DibPicture drawn;
    // The drawable picture is prepared from the pixels in pasted, so pasted is kept until the copy
    // is done and released last.
    ASSERT_EQ(DibUsable,
              PrepareDibPicture(layout, pasted.pixels, pasted.pixel_bytes, &drawn, nullptr));
    // Starts all zero, so the colours found below can only have been entered during the paste.
    PaletteEntry palette[kPaletteEntries] = {};
    Bytes canvas(RowStride(kWidth) * kHeight);
    CopyDibPicture(&drawn, palette, canvas.data(), kWidth, nullptr);
    ReleaseDibPicture(&drawn);
    ReleasePngPicture(&pasted);
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        // The canvas holds palette indices, and PixelOffset is given y counted from the top.
        // Comparing the colours behind the indices leaves the paste free to choose which entries
        // it uses.
        const PaletteEntry& e = palette[canvas[PixelOffset(kWidth, kHeight, x, y)]];
        const uint32_t got = uint32_t{e.red} << 16 | e.green << 8 | e.blue;
        EXPECT_EQ(Hex(c.want[y * kWidth + x]), Hex(got)) << "pasted, x " << x << " y " << y;
      }
    }
  }
}

}  // namespace
