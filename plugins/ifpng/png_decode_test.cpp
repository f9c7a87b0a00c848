// The plug-in's PNG decoder against libpng: pictures written by libpng, by
// ImageMagick and by a small writer of the test's own (rows cycling through
// all five filters), every colour type, depth and filter, plain and
// interlaced; then broken files, limits and refused allocations.
#include "plugins/ifpng/png_decode.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- allocator

// Counts the blocks that are out and can refuse the request numbered
// fail_at (0 = the first).
struct CountingAllocator {
  // Blocks given out and not yet taken back; 0 at the end means that nothing leaked.
  int live = 0;
  // Counts refused requests too, so it also numbers the next request.
  int requests = 0;
  // The default of -1 equals no request number, so nothing is refused.
  int fail_at = -1;
};

void* CountedAllocate(void* context, size_t bytes) {
  CountingAllocator* counter = static_cast<CountingAllocator*>(context);
  // Compares the number before counting it, so 0 hits the first request. Just that one request is
  // refused; later ones are served again, which shows a decoder that goes on after a failure.
  if (counter->requests++ == counter->fail_at) return nullptr;
  void* block = malloc(bytes);
  if (block != nullptr) ++counter->live;
  return block;
}

void CountedRelease(void* context, void* block) {
  CountingAllocator* counter = static_cast<CountingAllocator*>(context);
  // There is no test for null: a release of null or a second release of a block throws the count
  // off, and the tests' checks of live then fail.
  --counter->live;
  free(block);
}

// The allocator keeps the counter's address, so the counter must live as long as the allocator is
// used.
PngAllocator AllocatorOf(CountingAllocator* counter) {
  return PngAllocator{CountedAllocate, CountedRelease, counter};
}

// ---------------------------------------------------------------- pictures

// A picture in PNG terms: top row first, `channels` samples per pixel, each
// below 2^depth.
struct TestImage {
  uint32_t width = 0, height = 0;
  int colour_type = 0, depth = 0;
  std::vector<uint8_t> palette;  // RGB triples, colour type 3
  // Row after row, the channels of a pixel side by side: channel c of pixel (x, y) is at (y *
  // width + x) * channels + c. Sixteen bits wide so that one type serves all depths.
  std::vector<uint16_t> samples;
};

int Channels(int colour_type) {
  // Palette and grey pictures fall through to 1 channel; grey with alpha has 2, true colour 3 and
  // true colour with alpha 4.
  return colour_type == 2 ? 3 : colour_type == 4 ? 2 : colour_type == 6 ? 4 : 1;
}

// Gradients with noise in the lower half, so that rows differ and every
// filter has work to do; palette indices stay below the palette length.
TestImage MakeImage(int colour_type, int depth, uint32_t width, uint32_t height, uint32_t seed) {
  // The same arguments give the same picture, since the noise comes from a generator seeded by the
  // caller. A failure can thus be repeated.
  TestImage image;
  image.width = width, image.height = height;
  image.colour_type = colour_type, image.depth = depth;
  std::mt19937 random(seed);
  // Samples run from 0 to limit - 1: 4 values at depth 2, 65536 at depth 16.
  uint32_t limit = 1u << depth;
  if (colour_type == 3) {
    if (depth == 8) limit = 200;  // entries 200 to 255 are missing from PLTE
    for (uint32_t i = 0; i < limit * 3; ++i) image.palette.push_back(static_cast<uint8_t>(random()));
  }
  const int channels = Channels(colour_type);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        // The factor 331 spreads 16-bit samples so that their high bytes vary as well: pixel (1,
        // 0) has 37 at depth 8 but 37 * 331 = 12247 at depth 16.
        uint32_t value = (x * 37 + y * 11 + c * 91) * (limit > 256 ? 331 : 1);
        // A picture of one row is noise throughout, as height / 2 is then 0.
        if (y >= height / 2) value += random();
        // The remainder comes last, after the noise, so that each sample fits its depth and each
        // palette index has an entry in PLTE.
        image.samples.push_back(static_cast<uint16_t>(value % limit));
      }
    }
  }
  return image;
}

uint16_t Sample(const TestImage& image, uint32_t x, uint32_t y, int c) {
  // Widened to size_t before the multiplication, so the index is not computed in 32 bits.
  return image.samples[(size_t{y} * image.width + x) * Channels(image.colour_type) + c];
}

// The packed PNG bytes of pixels x0, x0 + dx, ... of row y. The bits that
// follow the last pixel are 0, or 1 when `pad_ones` (PNG leaves them open).
std::vector<uint8_t> PackRow(const TestImage& image, uint32_t y, uint32_t x0, uint32_t dx,
                             bool pad_ones = false) {
  // With x0 = 0 and dx = 1 this is a whole row; with the start and step of an Adam7 pass, that
  // pass's share of it. An x0 at or past the width gives an empty row.
  std::vector<uint8_t> row;
  const int channels = Channels(image.colour_type);
  uint32_t bits = 0, acc = 0;
  for (uint32_t x = x0; x < image.width; x += dx) {
    for (int c = 0; c < channels; ++c) {
      const uint16_t v = Sample(image, x, y, c);
      if (image.depth == 16) {
        // PNG stores 16-bit samples with the high byte first.
        row.push_back(static_cast<uint8_t>(v >> 8)), row.push_back(static_cast<uint8_t>(v));
      } else if (image.depth == 8) {
        row.push_back(static_cast<uint8_t>(v));
      } else {
        // Earlier pixels end up in the higher bits: samples 1, 2, 3, 0 at depth 2 give binary
        // 01101100, 0x6C. Depths 1, 2 and 4 divide 8, so the count reaches exactly 8 and no sample
        // straddles two bytes.
        acc = acc << image.depth | v, bits += image.depth;
        if (bits == 8) row.push_back(static_cast<uint8_t>(acc)), acc = 0, bits = 0;
      }
    }
  }
  // Moves a last, partly filled byte up to the high bits. Three 1-bit pixels 1, 0, 1 leave acc =
  // 5: shifted by 5 this is 0xA0, and with pad_ones the low five bits are set too, 0xBF.
  if (bits > 0) row.push_back(static_cast<uint8_t>(acc << (8 - bits) | (pad_ones ? 0xFF >> bits : 0)));
  return row;
}

// ---------------------------------------------------------------- files

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  // High byte first, as PNG stores its numbers: 13 becomes 0, 0, 0, 13.
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

// The length and the CRC are not kept here; JoinChunks works them out. A test can therefore
// change, drop or reorder chunks and still get a file whose CRCs are right.
struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
};

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Checks nothing about the chunks' order, number or content, so that the tests can build files
// that break those rules and no others.
std::vector<uint8_t> JoinChunks(const std::vector<Chunk>& chunks) {
  std::vector<uint8_t> file(kSignature, kSignature + 8);
  for (const Chunk& chunk : chunks) {
    Put32(&file, static_cast<uint32_t>(chunk.data.size()));
    // An offset and not a pointer, since the inserts that follow may move the vector's memory.
    const size_t type_at = file.size();
    file.insert(file.end(), chunk.type.begin(), chunk.type.end());
    file.insert(file.end(), chunk.data.begin(), chunk.data.end());
    // The CRC covers the type and the data but not the length, hence the start at type_at and the
    // 4 bytes added to the size.
    Put32(&file, static_cast<uint32_t>(crc32(0, &file[type_at], static_cast<uInt>(chunk.data.size() + 4))));
  }
  return file;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& raw) {
  // Goes in as the room in the buffer and comes back as the length written; the resize below cuts
  // the unused tail, which would otherwise count as data after the stream.
  uLongf bound = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> out(bound);
  EXPECT_EQ(compress2(out.data(), &bound, raw.data(), static_cast<uLong>(raw.size()), 6), Z_OK);
  out.resize(bound);
  return out;
}

// Makes the 13 bytes of IHDR: two sides of 4 bytes, then depth, colour type, compression method,
// filter method and interlace method. Values are not checked, because the tests of broken files
// pass forbidden ones.
std::vector<uint8_t> HeaderData(uint32_t width, uint32_t height, int depth, int colour_type,
                                int interlace) {
  std::vector<uint8_t> data;
  Put32(&data, width);
  Put32(&data, height);
  const uint8_t rest[5] = {static_cast<uint8_t>(depth), static_cast<uint8_t>(colour_type), 0, 0,
                           static_cast<uint8_t>(interlace)};
  data.insert(data.end(), rest, rest + 5);
  return data;
}

// First column, first row, column step and row step of each pass. In an 8 x 8 block the passes
// hold 1, 1, 2, 4, 8, 16 and 32 pixels, 64 together, so each pixel comes exactly once.
const uint8_t kAdam7[7][4] = {
    {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2},
};

// The filter of the PNG format, written from its definition.
uint8_t Predict(int filter, int a, int b, int c) {
  switch (filter) {
    case 1: return static_cast<uint8_t>(a);
    case 2: return static_cast<uint8_t>(b);
    // The sum may pass 255 before it is halved: 200 and 100 give 150.
    case 3: return static_cast<uint8_t>((a + b) / 2);
    case 4: {
      // The Paeth filter: whichever of a, b and c lies nearest to a + b - c. For a = 10, b = 20, c
      // = 12 the target is 18, the distances are 8, 2 and 6, and b wins. Ties go to a, then b,
      // then c; another order would give other bytes than a decoder expects.
      const int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
      return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
    }
    default: return 0;
  }
}

// The filtered data of every pass, row r of a pass with filter
// (first_filter + r) % 5, so that one picture holds all five; the bits
// after the last pixel of a row are set.
std::vector<uint8_t> FilterImage(const TestImage& image, bool interlace, int first_filter) {
  const int pixel_bits = image.depth * Channels(image.colour_type);
  // The distance to the byte that the filters call left: a whole pixel, but at least one byte. It
  // is 8 for 16-bit true colour with alpha and 1 for depths below 8.
  const size_t step = pixel_bits < 8 ? 1 : pixel_bits / 8;
  std::vector<uint8_t> out;
  for (int p = 0; p < (interlace ? 7 : 1); ++p) {
    const uint32_t x0 = interlace ? kAdam7[p][0] : 0, y0 = interlace ? kAdam7[p][1] : 0;
    const uint32_t dx = interlace ? kAdam7[p][2] : 1, dy = interlace ? kAdam7[p][3] : 1;
    // A pass without columns must add nothing at all, not even filter bytes. A pass without rows
    // adds nothing either, because the row loop does not start. A 1 x 1 picture thus has data in
    // the first pass alone.
    if (x0 >= image.width) continue;
    // Starts anew for each pass: rows are predicted from the row before in the same pass, and
    // passes differ in width.
    std::vector<uint8_t> prev;
    int r = 0;
    for (uint32_t y = y0; y < image.height; y += dy, ++r) {
      // The padding bits are set on purpose. The decoder has to clear them, which SameAsLibpng
      // checks at the end of each row.
      const std::vector<uint8_t> row = PackRow(image, y, x0, dx, true);
      // The first row of a pass is predicted from a row of zeros. The row cannot be empty here,
      // since passes without columns were skipped above.
      if (prev.empty()) prev.assign(row.size(), 0);
      const int filter = (first_filter + r) % 5;
      out.push_back(static_cast<uint8_t>(filter));
      for (size_t i = 0; i < row.size(); ++i) {
        // The neighbours are the unfiltered bytes, the same ones that a decoder has already
        // restored when it comes to this byte. Left of the row's start they count as 0.
        const int a = i >= step ? row[i - step] : 0, b = prev[i], c = i >= step ? prev[i - step] : 0;
        // The difference is taken modulo 256: a byte 5 predicted as 10 is stored as 251, and 251 +
        // 10 wraps back to 5.
        out.push_back(static_cast<uint8_t>(row[i] - Predict(filter, a, b, c)));
      }
      prev = row;
    }
  }
  return out;
}

// A file of the test's own writer: IHDR, PLTE, one IDAT, IEND.
std::vector<Chunk> OwnChunks(const TestImage& image, bool interlace, int first_filter) {
  // Tests pick chunks out by position: with a palette they are 0 IHDR, 1 PLTE, 2 IDAT, 3 IEND;
  // without one the last two move down by one.
  std::vector<Chunk> chunks;
  chunks.push_back({"IHDR", HeaderData(image.width, image.height, image.depth, image.colour_type,
                                       interlace ? 1 : 0)});
  // Goes by the palette and not by the colour type, so a true-colour picture that has been given a
  // palette gets a PLTE as well.
  if (!image.palette.empty()) chunks.push_back({"PLTE", image.palette});
  chunks.push_back({"IDAT", Compress(FilterImage(image, interlace, first_filter))});
  chunks.push_back({"IEND", {}});
  return chunks;
}

std::vector<uint8_t> OwnFile(const TestImage& image, bool interlace, int first_filter) {
  return JoinChunks(OwnChunks(image, interlace, first_filter));
}

// ---------------------------------------------------------------- libpng

struct MemoryReader {
  const std::vector<uint8_t>* file;
  size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  MemoryReader* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // The position stays within the file, so the subtraction cannot wrap. For a truncated file
  // png_error jumps back to the reading function's setjmp, which returns false.
  if (length > reader->file->size() - reader->at) png_error(png, "read past the end");
  memcpy(out, reader->file->data() + reader->at, length);
  reader->at += length;
}

void WriteToMemory(png_structp png, png_bytep data, png_size_t length) {
  std::vector<uint8_t>* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  // Appends, so the vector that a caller of WriteWithLibpng passes must be empty at the start.
  out->insert(out->end(), data, data + length);
}

void FlushNothing(png_structp) {}

// libpng writes the picture with the given filter mask (PNG_FILTER_*).
bool WriteWithLibpng(const TestImage& image, bool interlace, int filters,
                     std::vector<uint8_t>* out) {
  // Owns the packed rows while libpng reads them through row_pointers; it must not go before
  // png_write_image has returned.
  std::vector<std::vector<uint8_t>> rows;
  for (uint32_t y = 0; y < image.height; ++y) rows.push_back(PackRow(image, y, 0, 1));
  std::vector<png_bytep> row_pointers;
  for (auto& row : rows) row_pointers.push_back(row.data());
  std::vector<png_color> palette;
  // Takes whole triples only; i + 2 is compared so that an empty palette does not wrap below zero.
  for (size_t i = 0; i + 2 < image.palette.size(); i += 3) {
    palette.push_back({image.palette[i], image.palette[i + 1], image.palette[i + 2]});
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // An error in any libpng call below lands here, and the caller's ASSERT_TRUE reports the false.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, WriteToMemory, FlushNothing);
  png_set_IHDR(png, info, image.width, image.height, image.depth, image.colour_type,
               interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_set_compression_buffer_size(png, 700);  // several IDAT chunks for most pictures
  png_write_info(png, info);
  png_write_image(png, row_pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// What libpng reads from a file: its header, palette indices (one byte per
// pixel, for palette and grey files of at most 8 bits) and the colour of
// every pixel as 8-bit RGB.
struct LibpngPicture {
  // The header fields describe the file itself, not the rows after libpng's transformations.
  // SameAsLibpng works out from them what kind of picture to expect.
  uint32_t width = 0, height = 0;
  int colour_type = 0, depth = 0, interlace = 0;
  std::vector<uint8_t> indices;
  std::vector<uint8_t> rgb;
  std::vector<uint8_t> palette;  // RGB triples of PLTE, colour type 3
};

// as_rgb false: indices; true: RGB with every expansion libpng has.
bool ReadWithLibpng(const std::vector<uint8_t>& file, bool as_rgb, LibpngPicture* picture,
                    std::vector<uint8_t>* pixels) {
  // Each call reads the file from its start with a new libpng reader, so the two readings of one
  // file do not affect each other.
  MemoryReader reader{&file, 0};
  std::vector<png_bytep> rows;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, ReadFromMemory);
  png_read_info(png, info);
  // The header is read before png_read_update_info, which would replace the colour type and depth
  // with those of the transformed rows.
  picture->width = png_get_image_width(png, info);
  picture->height = png_get_image_height(png, info);
  picture->colour_type = png_get_color_type(png, info);
  picture->depth = png_get_bit_depth(png, info);
  picture->interlace = png_get_interlace_type(png, info);
  png_colorp entries = nullptr;
  int entry_count = 0;
  // The same record is filled twice for indexed files; without this the entries would be there
  // double.
  picture->palette.clear();
  if (picture->colour_type == 3 && png_get_PLTE(png, info, &entries, &entry_count) != 0) {
    for (int i = 0; i < entry_count; ++i) {
      // Copied here because the entries belong to libpng and go away with the info structure.
      picture->palette.insert(picture->palette.end(), {entries[i].red, entries[i].green, entries[i].blue});
    }
  }
  if (as_rgb) {
    // Turns palette indices into RGB, widens small grey samples to 8 bits and makes tRNS into an
    // alpha channel. Together with the next call this leaves 3 or 4 channels.
    png_set_expand(png);
    png_set_gray_to_rgb(png);
  } else {
    // Gives one byte per pixel with the sample's value unchanged: a 2-bit index 3 stays 3 and is
    // not stretched to 255.
    png_set_packing(png);
  }
  // With this png_read_image makes all passes of an interlaced file and delivers whole rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  pixels->assign(row_bytes * picture->height, 0);
  for (uint32_t y = 0; y < picture->height; ++y) rows.push_back(pixels->data() + y * row_bytes);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  // Taken before the reader is destroyed, and after the update, so that they describe the rows
  // just read.
  const int channels = png_get_channels(png, info), bytes = png_get_bit_depth(png, info) / 8;
  png_destroy_read_struct(&png, &info, nullptr);
  // One byte per pixel is what the comparison indexes by; another row size would mean that the
  // packing did not take effect.
  if (!as_rgb) return row_bytes == size_t{picture->width};
  if (row_bytes != size_t{picture->width} * channels * bytes) return false;
  // RGB of 8 bits: alpha put over white with libpng's own compositing,
  // 16-bit samples then cut to their high byte.
  std::vector<uint8_t> rgb;
  for (size_t i = 0; i < pixels->size(); i += channels * bytes) {
    const uint8_t* p = pixels->data() + i;
    for (int c = 0; c < 3; ++c) {
      if (channels == 3) {
        // With 2 bytes per sample this picks the first, the high byte, so samples are cut and not
        // rounded.
        rgb.push_back(p[c * bytes]);
      } else if (bytes == 1) {
        png_byte out;
        // Mixes with 255, white: alpha 0 gives 255 and alpha 255 the sample itself.
        png_composite(out, p[c], p[3], 255);
        rgb.push_back(out);
      } else {
        png_uint_16 out;
        // The mixing is done with all 16 bits and cut afterwards, in the order the decoder
        // promises; cutting first would lose the low bytes before they could count.
        png_composite_16(out, p[2 * c] << 8 | p[2 * c + 1], p[6] << 8 | p[7], 65535);
        rgb.push_back(static_cast<uint8_t>(out >> 8));
      }
    }
  }
  // The caller's vector held the raw rows up to here and now gets the RGB triples.
  pixels->swap(rgb);
  return true;
}

bool ReadWithLibpng(const std::vector<uint8_t>& file, LibpngPicture* picture) {
  // The first reading gives the colours, the second, for indexed kinds, the indices. Both are
  // compared, as two palette entries of the same colour would hide a wrong index.
  if (!ReadWithLibpng(file, true, picture, &picture->rgb)) return false;
  // 16-bit grey does not count as indexed, because it is handed over as 24-bit pixels.
  const bool indexed = picture->colour_type == 3 || (picture->colour_type == 0 && picture->depth <= 8);
  return !indexed || ReadWithLibpng(file, false, picture, &picture->indices);
}

// ---------------------------------------------------------------- compare

uint32_t PixelValue(const PngPicture& picture, uint32_t x, uint32_t y) {
  // Rows are stored bottom first, so the top row y = 0 is the last one in the block.
  const uint8_t* row = picture.pixels + (picture.height - 1 - y) * picture.stride;
  // For the indexed kinds of 1, 4 and 8 bits. The leftmost pixel has the highest bits: at 4 bits,
  // x = 4 starts at bit 16 and is the high half of byte 2, x = 5 starts at bit 20 and is its low
  // half.
  const size_t bit = size_t{x} * picture.bits;
  if (picture.bits == 8) return row[x];
  return (row[bit / 8] >> (8 - picture.bits - bit % 8)) & ((1u << picture.bits) - 1);
}

// Our picture against libpng's, with the kind of picture the plug-in must
// hand over for the file's colour type and depth.
::testing::AssertionResult SameAsLibpng(const PngPicture& ours, const LibpngPicture& ref) {
  const bool indexed = ref.colour_type == 3 || (ref.colour_type == 0 && ref.depth <= 8);
  // Depth 2 has no counterpart among the pictures handed over and is widened to 4 bits; the other
  // indexed depths stay.
  const uint32_t bits = !indexed ? 24 : ref.depth == 2 ? 4 : ref.depth;
  if (ours.width != ref.width || ours.height != ref.height || ours.bits != bits) {
    return ::testing::AssertionFailure() << "got " << ours.width << " x " << ours.height << " at "
                                         << ours.bits << " bits, expected " << ref.width << " x "
                                         << ref.height << " at " << bits;
  }
  // Worked out afresh and not taken from the picture. 13 pixels at 4 bits are 52 bits, rounded up
  // to 64, 8 bytes; 3 pixels at 24 bits are 72 bits and take 12 bytes.
  const size_t stride = (size_t{ours.width} * bits + 31) / 32 * 4;
  if (ours.stride != stride || ours.pixel_bytes != stride * ours.height) {
    return ::testing::AssertionFailure() << "stride " << ours.stride << " bytes " << ours.pixel_bytes
                                         << ", expected stride " << stride;
  }
  // The table's size follows the bits handed over, not the file's depth: a 2-bit file must report
  // 16.
  if (ours.colour_count != (indexed ? 1u << bits : 0u)) {
    return ::testing::AssertionFailure() << "colour count " << ours.colour_count;
  }
  // A palette file's table is PLTE in BGRX order, then zeros.
  for (uint32_t i = 0; ref.colour_type == 3 && i < ours.colour_count; ++i) {
    uint8_t want[4] = {0, 0, 0, 0};
    // Past the end of PLTE the wanted entry stays zero: a palette of 200 entries leaves 200 to 255
    // black.
    if (3 * i < ref.palette.size()) {
      want[0] = ref.palette[3 * i + 2], want[1] = ref.palette[3 * i + 1], want[2] = ref.palette[3 * i];
    }
    if (memcmp(&ours.colours[4 * i], want, 4) != 0) {
      return ::testing::AssertionFailure()
             << "colour table entry " << i << ": " << int{ours.colours[4 * i]} << " "
             << int{ours.colours[4 * i + 1]} << " " << int{ours.colours[4 * i + 2]} << " "
             << int{ours.colours[4 * i + 3]} << ", expected " << int{want[0]} << " "
             << int{want[1]} << " " << int{want[2]} << " 0";
    }
  }
  // The size was found equal above, so both pictures can be walked with the same coordinates.
  for (uint32_t y = 0; y < ref.height; ++y) {
    for (uint32_t x = 0; x < ref.width; ++x) {
      const uint8_t* want = &ref.rgb[(size_t{y} * ref.width + x) * 3];
      uint8_t bgr[3];
      if (indexed) {
        const uint32_t index = PixelValue(ours, x, y);
        // Compared before the colour, so that a wrong index is reported as such and not as a wrong
        // colour.
        if (index != ref.indices[size_t{y} * ref.width + x]) {
          return ::testing::AssertionFailure() << "index " << index << " at (" << x << ", " << y
                                               << "), libpng "
                                               << int{ref.indices[size_t{y} * ref.width + x]};
        }
        // The colour goes through our own table, so this also checks the grey tables, which the
        // PLTE loop above passes over.
        memcpy(bgr, &ours.colours[4 * index], 3);
      } else {
        memcpy(bgr, ours.pixels + (ours.height - 1 - y) * ours.stride + 3 * size_t{x}, 3);
      }
      // Ours is stored blue first, libpng's red first, hence the crossed positions.
      if (bgr[2] != want[0] || bgr[1] != want[1] || bgr[0] != want[2]) {
        return ::testing::AssertionFailure()
               << "colour at (" << x << ", " << y << ") BGR " << int{bgr[0]} << " " << int{bgr[1]}
               << " " << int{bgr[2]} << ", libpng RGB " << int{want[0]} << " " << int{want[1]}
               << " " << int{want[2]};
      }
    }
    // Bits past the last pixel are 0.
    const uint8_t* row = ours.pixels + (ours.height - 1 - y) * ours.stride;
    // Bit 0 is the highest bit of the first byte. For 13 pixels at 4 bits this looks at bits 52 to
    // 63: the rest of the last pixel byte and the bytes that pad the row to its stride.
    for (size_t bit = size_t{ours.width} * bits; bit < 8 * stride; ++bit) {
      if ((row[bit / 8] >> (7 - bit % 8)) & 1) {
        return ::testing::AssertionFailure() << "padding bit " << bit << " of row " << y << " is set";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Decodes with both, checks that ours leaves exactly the pixels block out,
// and compares.
::testing::AssertionResult DecodesAsLibpng(const std::vector<uint8_t>& file) {
  LibpngPicture ref;
  // libpng reads the file first: if it refuses the file, there is nothing to compare with and the
  // fault lies in the test's file.
  if (!ReadWithLibpng(file, &ref)) return ::testing::AssertionFailure() << "libpng refused the file";
  CountingAllocator counter;
  const PngAllocator allocator = AllocatorOf(&counter);
  PngPicture ours;
  const PngResult result = DecodePng(file.data(), file.size(), &allocator, &ours);
  if (result != kPngOk) return ::testing::AssertionFailure() << "decoder: " << PngResultName(result);
  // Whatever else the decoder took for its work must be back by now; the one block still out is
  // the pixels, which belong to the caller.
  if (counter.live != 1) return ::testing::AssertionFailure() << counter.live << " blocks out, not 1";
  ::testing::AssertionResult same = SameAsLibpng(ours, ref);
  // Released after the comparison, which reads the pixels, and before the last count.
  ReleasePngPicture(&allocator, &ours);
  if (counter.live != 0) return ::testing::AssertionFailure() << counter.live << " blocks left";
  return same;
}

// ---------------------------------------------------------------- kinds

struct Kind {
  int colour_type, depth;
};

// The fifteen pairs of colour type and depth that PNG allows; the DecodeKind tests run once for
// each.
const Kind kKinds[] = {
    {0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
    {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16},
};

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
  // Gives names such as Type3Depth4. GoogleTest accepts only letters, digits and underscores here,
  // and each name must be different.
  return "Type" + std::to_string(info.param.colour_type) + "Depth" + std::to_string(info.param.depth);
}

// Carries no state of its own; it ties the tests below to the list of kinds.
class DecodeKind : public ::testing::TestWithParam<Kind> {};

struct Size {
  uint32_t width, height;
};

// 1 x 1 and sides below 8 leave some Adam7 passes empty; 13 and 33 end rows
// inside a byte at every depth below 8.
const Size kSizes[] = {{1, 1}, {3, 2}, {8, 8}, {13, 7}, {33, 17}, {1, 19}, {70, 1}};

TEST_P(DecodeKind, MatchesLibpngForEveryFilterWrittenByLibpng) {
  const Kind kind = GetParam();
  // The last mask lets libpng choose a filter for each row; the others allow it a single one.
  const int kFilters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                          PNG_FILTER_PAETH, PNG_ALL_FILTERS};
  for (const Size& size : kSizes) {
    const TestImage image = MakeImage(kind.colour_type, kind.depth, size.width, size.height, 7);
    for (bool interlace : {false, true}) {
      for (int filters : kFilters) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << " interlace "
                                        << interlace << " filters 0x" << std::hex << filters);
        std::vector<uint8_t> file;
        ASSERT_TRUE(WriteWithLibpng(image, interlace, filters, &file));
        // ASSERT stops at the first mismatch, as the same fault would otherwise be reported for
        // many sizes and filters.
        ASSERT_TRUE(DecodesAsLibpng(file));
      }
    }
  }
}

// Every size from 1 x 1 to 11 x 11, rows cycling through the five filters.
TEST_P(DecodeKind, MatchesLibpngForAllSmallSizesWithRowsCyclingFilters) {
  const Kind kind = GetParam();
  for (uint32_t width = 1; width <= 11; ++width) {
    for (uint32_t height = 1; height <= 11; ++height) {
      // Heights stay below 16, so each size gets a seed of its own.
      const TestImage image = MakeImage(kind.colour_type, kind.depth, width, height, width * 16 + height);
      for (bool interlace : {false, true}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height << " interlace " << interlace);
        // The first filter moves with the size, so that pictures of one or two rows also meet the
        // later filters.
        ASSERT_TRUE(DecodesAsLibpng(OwnFile(image, interlace, static_cast<int>(width + height) % 5)));
      }
    }
  }
}

// A very wide and a very tall picture, and one whose data is some 2.5 times
// the decoder's window of 128 KiB and two rows, so that rows move within it.
TEST_P(DecodeKind, MatchesLibpngForWideTallAndLargePictures) {
  const Kind kind = GetParam();
  // Bytes of one row of 1503 pixels with its filter byte, for 8-bit RGB 4509 + 1 = 4510. The
  // height below is then 330000 / 4510 + 1 = 74 rows, 333740 bytes; the added 1 takes the plain
  // data past 330000 at each depth.
  const uint32_t line_bytes = (1503 * kind.depth * Channels(kind.colour_type) + 7) / 8 + 1;
  for (const Size& size : {Size{3001, 2}, Size{2, 3001}, Size{1503, 330000 / line_bytes + 1}}) {
    const TestImage image = MakeImage(kind.colour_type, kind.depth, size.width, size.height, 3);
    for (bool interlace : {false, true}) {
      SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << " interlace " << interlace);
      ASSERT_TRUE(DecodesAsLibpng(OwnFile(image, interlace, 0)));
    }
  }
}

// Without this the tests written with TEST_P would have no parameters to run with.
INSTANTIATE_TEST_SUITE_P(AllKinds, DecodeKind, ::testing::ValuesIn(kKinds), KindName);

// ---------------------------------------------------------------- snapshot

// A snapshot as the program saves it (8-bit palette, all 256 entries, one
// IDAT, filter None): a 6 x 5 "F" with no symmetry, so that flipped rows
// or swapped red and blue show.
TEST(DecodeSnapshot, GivesBottomUpRowsAndBgrColours) {
  const char* kRows[5] = {"#####.", "#.....", "####..", "#.....", "#....."};
  TestImage image;
  image.width = 6, image.height = 5, image.colour_type = 3, image.depth = 8;
  for (int i = 0; i < 256; ++i) {
    // Entry i is red i, green 0x40, blue 255 - i. Entries 1 and 254, the two in use, are each
    // other with red and blue exchanged, so a swapped order would turn ink into background.
    image.palette.push_back(static_cast<uint8_t>(i)), image.palette.push_back(0x40);
    image.palette.push_back(static_cast<uint8_t>(255 - i));
  }
  for (const char* row : kRows) {
    for (int x = 0; x < 6; ++x) image.samples.push_back(row[x] == '#' ? 1 : 254);
  }
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < 5; ++y) {
    // The filter byte of the row, None, so that the pixels stand in the data as they are.
    raw.push_back(0);
    const std::vector<uint8_t> row = PackRow(image, y, 0, 1);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  const std::vector<uint8_t> file = JoinChunks({{"IHDR", HeaderData(6, 5, 8, 3, 0)},
                                                {"PLTE", image.palette},
                                                {"IDAT", Compress(raw)},
                                                {"IEND", {}}});
  CountingAllocator counter;
  const PngAllocator allocator = AllocatorOf(&counter);
  PngPicture picture;
  ASSERT_EQ(DecodePng(file.data(), file.size(), &allocator, &picture), kPngOk);
  EXPECT_EQ(picture.bits, 8u);
  // 6 pixels of one byte each, rounded up to a multiple of 4.
  EXPECT_EQ(picture.stride, 8u);
  EXPECT_EQ(picture.colour_count, 256u);
  // The first row in memory is the bottom row of the picture.
  const uint8_t kBottom[8] = {1, 254, 254, 254, 254, 254, 0, 0};
  // The fifth row in memory, at 4 * 8 = 32 bytes. The two zeros at the end of both rows are the
  // padding.
  const uint8_t kTop[8] = {1, 1, 1, 1, 1, 254, 0, 0};
  EXPECT_EQ(memcmp(picture.pixels, kBottom, 8), 0) << "bottom row starts " << int{picture.pixels[1]};
  EXPECT_EQ(memcmp(picture.pixels + 4 * 8, kTop, 8), 0) << "top row starts " << int{picture.pixels[32 + 1]};
  // Entry 1 is red 1, green 0x40, blue 254: stored blue, green, red, 0.
  const uint8_t kEntry1[4] = {254, 0x40, 1, 0};
  EXPECT_EQ(memcmp(picture.colours + 4, kEntry1, 4), 0)
      << "entry 1: " << int{picture.colours[4]} << " " << int{picture.colours[5]} << " "
      << int{picture.colours[6]} << " " << int{picture.colours[7]};
  ReleasePngPicture(&allocator, &picture);
  EXPECT_EQ(counter.live, 0);
}

// Grey files get a grey colour table of 2^depth steps; a 2-bit file's
// table has 16 entries, of which the last 12 are 0.
TEST(DecodeGrey, ColourTableHoldsEvenGreySteps) {
  // A file's depth, the bits it must be handed over with, and the grey of each table entry. The
  // steps are 255 / (2^depth - 1): 255, 85 and 17.
  struct Case {
    int depth;
    uint32_t bits;
    std::vector<uint8_t> greys;
  };
  const Case kCases[] = {
      {1, 1, {0, 255}},
      {2, 4, {0, 85, 170, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {4, 4, {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth);
    const std::vector<uint8_t> file = OwnFile(MakeImage(0, c.depth, 5, 3, 1), false, 0);
    CountingAllocator counter;
    const PngAllocator allocator = AllocatorOf(&counter);
    PngPicture picture;
    ASSERT_EQ(DecodePng(file.data(), file.size(), &allocator, &picture), kPngOk);
    EXPECT_EQ(picture.bits, c.bits);
    // Must hold before the loop, which reads as many entries as the case lists.
    ASSERT_EQ(picture.colour_count, c.greys.size());
    for (size_t i = 0; i < c.greys.size(); ++i) {
      const uint8_t* entry = picture.colours + 4 * i;
      // A grey has the same value in blue, green and red; the fourth byte is unused and 0.
      EXPECT_TRUE(entry[0] == c.greys[i] && entry[1] == c.greys[i] && entry[2] == c.greys[i] && entry[3] == 0)
          << "entry " << i << ": " << int{entry[0]} << " " << int{entry[1]} << " " << int{entry[2]}
          << " " << int{entry[3]} << ", expected grey " << int{c.greys[i]};
    }
    ReleasePngPicture(&allocator, &picture);
  }
  // Grey 8 bits: 256 steps, entry i is grey i.
  const std::vector<uint8_t> file = OwnFile(MakeImage(0, 8, 5, 3, 1), false, 0);
  CountingAllocator counter;
  const PngAllocator allocator = AllocatorOf(&counter);
  PngPicture picture;
  ASSERT_EQ(DecodePng(file.data(), file.size(), &allocator, &picture), kPngOk);
  for (int i = 0; i < 256; ++i) {
    // Looks at green alone; DecodesAsLibpng compares the three colours for this kind elsewhere.
    ASSERT_EQ(picture.colours[4 * i + 1], i) << "entry " << i;
  }
  ReleasePngPicture(&allocator, &picture);
}

// ---------------------------------------------------------------- chunks

TEST(DecodeChunks, AcceptsIdatSplitAnywhereEmptyIdatsAndAncillaryChunks) {
  const TestImage image = MakeImage(3, 4, 29, 13, 5);
  // Interlaced and starting with filter 2, so the split stream runs through several passes and
  // filters.
  const std::vector<Chunk> chunks = OwnChunks(image, true, 2);  // IHDR PLTE IDAT IEND
  const std::vector<uint8_t>& stream = chunks[2].data;
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
  };
  // Puts an ancillary chunk between IHDR and PLTE, and an IDAT without data before the first byte
  // of the stream.
  std::vector<Chunk> bytewise = {chunks[0], {"tEXt", {'a', 0, 'b'}}, chunks[1], {"IDAT", {}}};
  // Splits even the zlib header and the checksum at the end between chunks, so the decoder has to
  // carry its state across each border.
  for (uint8_t b : stream) bytewise.push_back({"IDAT", {b}});
  bytewise.push_back({"IDAT", {}});
  // An unknown chunk, but its small first letter marks it as ancillary, so it must be passed over
  // and not refused.
  bytewise.push_back({"zzZz", {1, 2, 3}});
  bytewise.push_back(chunks[3]);
  std::vector<Chunk> halves = {chunks[0], chunks[1]};
  // The border falls inside the compressed data, wherever half of its length lies.
  halves.push_back({"IDAT", std::vector<uint8_t>(stream.begin(), stream.begin() + stream.size() / 2)});
  halves.push_back({"IDAT", std::vector<uint8_t>(stream.begin() + stream.size() / 2, stream.end())});
  halves.push_back(chunks[3]);
  const Case kCases[] = {
      {"one byte per IDAT, ancillary chunks before and after", bytewise},
      {"two halves", halves},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(DecodesAsLibpng(JoinChunks(c.chunks)));
  }
}

// True colour with a suggested palette: the palette is not used.
TEST(DecodeChunks, IgnoresPaletteOfTrueColourFile) {
  TestImage image = MakeImage(2, 8, 9, 4, 2);
  // Two entries. OwnChunks writes a PLTE because the palette is not empty.
  image.palette = {1, 2, 3, 4, 5, 6};
  EXPECT_TRUE(DecodesAsLibpng(OwnFile(image, false, 1)));
}

// Bytes after IEND are not looked at, as libpng does not.
TEST(DecodeChunks, IgnoresBytesAfterIend) {
  std::vector<uint8_t> file = OwnFile(MakeImage(0, 4, 9, 4, 2), false, 3);
  file.insert(file.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  EXPECT_TRUE(DecodesAsLibpng(file));
}

// ---------------------------------------------------------------- bad files

PngResult DecodeAndCount(const std::vector<uint8_t>& file, int* live, int* requests) {
  CountingAllocator counter;
  const PngAllocator allocator = AllocatorOf(&counter);
  PngPicture picture;
  // A pattern that a decode is unlikely to write, so that any touch of the record shows after a
  // refusal.
  memset(&picture, 0xA5, sizeof(picture));
  const PngResult result = DecodePng(file.data(), file.size(), &allocator, &picture);
  if (result == kPngOk) {
    // Gives the block back, so that live is 0 after a success too and callers can expect it in
    // either case.
    ReleasePngPicture(&allocator, &picture);
  } else {
    // A refused file leaves the record as it was.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(picture.pixels) & 0xFF, 0xA5u);
    EXPECT_EQ(picture.width, 0xA5A5A5A5u);
  }
  *live = counter.live;
  *requests = counter.requests;
  return result;
}

TEST(DecodeBadFile, RefusesEachBrokenFileWithItsReasonAndLeavesNothing) {
  // 10 x 6 pixels of one byte: the plain data is 6 rows of 11 bytes, 66 in all. The offsets below
  // build on this.
  const TestImage image = MakeImage(3, 8, 10, 6, 9);
  const std::vector<Chunk> good = OwnChunks(image, false, 4);  // IHDR PLTE IDAT IEND
  const Chunk& ihdr = good[0];
  const Chunk& plte = good[1];
  const Chunk& idat = good[2];
  const Chunk& iend = good[3];
  // The same data that good's IDAT holds compressed, for cases that change it and pack it again.
  const std::vector<uint8_t> raw = FilterImage(image, false, 4);
  const auto with_header = [&](uint32_t width, uint32_t height, int depth, int colour_type,
                               int interlace) {
    // Only the header differs, and its CRC is right, so the result speaks for the header check.
    // For headers that are allowed, the data simply does not fit the size.
    return JoinChunks({{"IHDR", HeaderData(width, height, depth, colour_type, interlace)}, plte, idat, iend});
  };
  const auto with_idat = [&](const std::vector<uint8_t>& data) {
    return JoinChunks({ihdr, plte, {"IDAT", data}, iend});
  };
  std::vector<uint8_t> stream_cut = idat.data;
  // Takes the 4 bytes of the checksum and the last byte of the compressed data.
  stream_cut.resize(stream_cut.size() - 5);
  std::vector<uint8_t> stream_trailing = idat.data;
  stream_trailing.push_back(0);
  std::vector<uint8_t> raw_short(raw.begin(), raw.end() - 1);
  std::vector<uint8_t> raw_long = raw;
  raw_long.push_back(0);
  std::vector<uint8_t> raw_bad_filter = raw;
  // Each row is a filter byte and 10 pixels, so row 3 begins at 33. The known types end at 4.
  raw_bad_filter[3 * 11] = 5;  // the filter byte of row 3
  std::vector<uint8_t> bad_signature = JoinChunks(good);
  bad_signature[1] = 'Q';
  std::vector<uint8_t> bad_ihdr_crc = JoinChunks(good);
  // After the signature of 8 bytes come IHDR's length and type, 8 more, and its 13 bytes of data:
  // offset 29 is the first byte of the CRC.
  bad_ihdr_crc[8 + 8 + 13] ^= 1;
  std::vector<uint8_t> bad_idat_crc = JoinChunks(good);
  // IEND without data is 12 bytes long, so the byte before it is the last one of the IDAT's CRC.
  bad_idat_crc[bad_idat_crc.size() - 12 - 1] ^= 0x80;
  std::vector<uint8_t> bad_idat_data = JoinChunks(good);
  // Counted from the end: 12 bytes of IEND, 4 of the CRC, then the third byte from the end of the
  // data.
  bad_idat_data[bad_idat_data.size() - 12 - 4 - 3] ^= 0x10;  // a data byte, CRC now wrong
  std::vector<uint8_t> huge_length = JoinChunks(good);
  // IHDR takes 25 bytes, 4 for the length, 4 for the type, 13 of data and 4 for the CRC, so this
  // is the top byte of PLTE's length. PNG limits lengths to 2^31 - 1.
  huge_length[8 + 25 + 0] = 0x80;  // PLTE length 2^31 + 768
  std::vector<uint8_t> bad_type = JoinChunks({ihdr, plte, {"ID4T", idat.data}, iend});
  std::vector<uint8_t> no_iend = JoinChunks({ihdr, plte, idat});
  std::vector<uint8_t> zlib_checksum = idat.data;
  zlib_checksum.back() ^= 1;  // adler32 of the stream
  std::vector<uint8_t> zlib_header = idat.data;
  zlib_header[0] = 0x79;  // compression method 9, and the header check fails
  std::vector<uint8_t> grey_palette;
  {
    std::vector<Chunk> chunks = OwnChunks(MakeImage(0, 8, 10, 6, 9), false, 0);
    // Directly after IHDR, where a palette would be in its place; the refusal then comes from the
    // colour type and not from the order.
    chunks.insert(chunks.begin() + 1, plte);
    grey_palette = JoinChunks(chunks);
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    PngResult expected;
  };
  const Case kCases[] = {
      {"broken signature", bad_signature, kPngBadSignature},
      {"empty file", {}, kPngBadSignature},
      {"signature only", std::vector<uint8_t>(kSignature, kSignature + 8), kPngBadChunk},
      {"bad CRC in IHDR", bad_ihdr_crc, kPngBadChunk},
      {"bad CRC in IDAT", bad_idat_crc, kPngBadChunk},
      {"changed IDAT byte", bad_idat_data, kPngBadChunk},
      {"chunk length over 2^31", huge_length, kPngBadChunk},
      {"type with a digit", bad_type, kPngBadChunk},
      {"IEND with data", JoinChunks({ihdr, plte, idat, {"IEND", {0}}}), kPngBadChunk},
      {"no IEND", no_iend, kPngBadChunk},
      {"truncated zlib stream", with_idat(stream_cut), kPngBadData},
      {"data after the zlib stream", with_idat(stream_trailing), kPngBadData},
      {"data in an IDAT after the stream", JoinChunks({ihdr, plte, idat, {"IDAT", {0}}, iend}), kPngBadData},
      {"IDAT one byte short", with_idat(Compress(raw_short)), kPngBadData},
      {"IDAT one byte long", with_idat(Compress(raw_long)), kPngBadData},
      {"empty IDAT only", with_idat({}), kPngBadData},
      {"bad adler32", with_idat(zlib_checksum), kPngBadData},
      {"bad zlib header", with_idat(zlib_header), kPngBadData},
      {"raw deflate, no zlib header", with_idat(std::vector<uint8_t>(idat.data.begin() + 2, idat.data.end())), kPngBadData},
      {"filter type 5", with_idat(Compress(raw_bad_filter)), kPngBadData},
      {"width 0", with_header(0, 6, 8, 3, 0), kPngBadHeader},
      {"height 0", with_header(10, 0, 8, 3, 0), kPngBadHeader},
      {"width 2^31", with_header(0x80000000u, 6, 8, 3, 0), kPngBadHeader},
      {"width 65536", with_header(65536, 6, 8, 3, 0), kPngTooLarge},
      {"height 65536", with_header(10, 65536, 8, 3, 0), kPngTooLarge},
      {"depth 16 for palette", with_header(10, 6, 16, 3, 0), kPngBadHeader},
      {"depth 4 for true colour", with_header(10, 6, 4, 2, 0), kPngBadHeader},
      {"depth 3 for grey", with_header(10, 6, 3, 0, 0), kPngBadHeader},
      {"colour type 5", with_header(10, 6, 8, 5, 0), kPngBadHeader},
      {"interlace method 2", with_header(10, 6, 8, 3, 2), kPngBadHeader},
      {"compression method 1",
       [&] {
         std::vector<uint8_t> h = ihdr.data;
         // Byte 10 follows the two sides, the depth and the colour type: the compression method,
         // of which PNG knows only 0.
         h[10] = 1;
         return JoinChunks({{"IHDR", h}, plte, idat, iend});
       }(),
       kPngBadHeader},
      {"filter method 1",
       [&] {
         std::vector<uint8_t> h = ihdr.data;
         // Byte 11 is the filter method, which must also be 0. It is not the filter type at the
         // start of each row.
         h[11] = 1;
         return JoinChunks({{"IHDR", h}, plte, idat, iend});
       }(),
       kPngBadHeader},
      {"IHDR of 12 bytes", JoinChunks({{"IHDR", std::vector<uint8_t>(ihdr.data.begin(), ihdr.data.end() - 1)}, plte, idat, iend}), kPngBadHeader},
      {"PLTE of 4 bytes", JoinChunks({ihdr, {"PLTE", {1, 2, 3, 4}}, idat, iend}), kPngBadHeader},
      {"PLTE empty", JoinChunks({ihdr, {"PLTE", {}}, idat, iend}), kPngBadHeader},
      {"PLTE of 257 entries", JoinChunks({ihdr, {"PLTE", std::vector<uint8_t>(771, 7)}, idat, iend}), kPngBadHeader},
      {"PLTE in a grey file", grey_palette, kPngBadHeader},
      {"IHDR not first", JoinChunks({{"tEXt", {'a', 0}}, ihdr, plte, idat, iend}), kPngBadOrder},
      {"IHDR after IDAT", JoinChunks({ihdr, plte, idat, ihdr, iend}), kPngBadOrder},
      {"two IHDR", JoinChunks({ihdr, ihdr, plte, idat, iend}), kPngBadOrder},
      {"no PLTE for colour type 3", JoinChunks({ihdr, idat, iend}), kPngBadOrder},
      {"PLTE after IDAT", JoinChunks({ihdr, idat, plte, iend}), kPngBadOrder},
      {"two PLTE", JoinChunks({ihdr, plte, plte, idat, iend}), kPngBadOrder},
      {"IDATs apart", JoinChunks({ihdr, plte, {"IDAT", std::vector<uint8_t>(idat.data.begin(), idat.data.begin() + 4)}, {"tEXt", {'a', 0}}, {"IDAT", std::vector<uint8_t>(idat.data.begin() + 4, idat.data.end())}, iend}), kPngBadOrder},
      {"no IDAT", JoinChunks({ihdr, plte, iend}), kPngBadOrder},
      {"unknown critical chunk", JoinChunks({ihdr, {"ABCD", {}}, plte, idat, iend}), kPngBadOrder},
      {"65535 x 65535", with_header(65535, 65535, 8, 3, 0), kPngTooLarge},
      {"16384 x 16385 at 8 bits", with_header(16384, 16385, 8, 3, 0), kPngTooLarge},
      {"16385 x 16384 at 1 bit", with_header(16385, 16384, 1, 3, 0), kPngTooLarge},
      {"65535 x 4097 at 1 bit", with_header(65535, 4097, 1, 3, 0), kPngTooLarge},
      // These fit the limits, but no stream of some 60 bytes inflates to them.
      {"16384 x 16384 from a tiny stream", with_header(16384, 16384, 8, 3, 0), kPngBadData},
      {"65535 x 4096 from a tiny stream", with_header(65535, 4096, 8, 3, 0), kPngBadData},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int live = 0, requests = 0;
    // Runs the decode with a fresh counter for each case, so that the counts belong to this file
    // alone.
    const PngResult result = DecodeAndCount(c.file, &live, &requests);
    EXPECT_EQ(result, c.expected) << "got " << PngResultName(result) << ", expected "
                                  << PngResultName(c.expected);
    EXPECT_EQ(live, 0) << "blocks left";
    // Files refused from their chunks alone are refused before any allocation.
    if (c.expected != kPngBadData && c.expected != kPngNoMemory) {
      // The chunks are walked to the end and the sizes checked before memory is asked for, so a
      // file that merely claims a huge picture costs none.
      EXPECT_EQ(requests, 0);
    }
  }
}

// Every prefix of a good file is refused, and leaves nothing behind.
TEST(DecodeBadFile, RefusesEveryTruncation) {
  for (bool interlace : {false, true}) {
    std::vector<uint8_t> file;
    // 16-bit true colour with alpha, the widest pixels there are, and split into IDATs by the
    // writer, so that cuts fall into many kinds of places.
    ASSERT_TRUE(WriteWithLibpng(MakeImage(6, 16, 21, 9, 4), interlace, PNG_ALL_FILTERS, &file));
    // Stops one short of the whole file, which would decode.
    for (size_t length = 0; length < file.size(); ++length) {
      SCOPED_TRACE(testing::Message() << "interlace " << interlace << ", first " << length << " of "
                                      << file.size() << " bytes");
      // A block of its own with just these bytes, so that a memory checker can see a read past the
      // cut.
      const std::vector<uint8_t> prefix(file.begin(), file.begin() + length);
      int live = 0, requests = 0;
      const PngResult result = DecodeAndCount(prefix, &live, &requests);
      ASSERT_NE(result, kPngOk);
      ASSERT_EQ(live, 0);
    }
  }
}

// The allocator refusing each request in turn: the decode fails and gives
// everything back; past the last request it succeeds.
TEST(DecodeBadFile, ReleasesEverythingWhenAnAllocationFails) {
  for (bool interlace : {false, true}) {
    std::vector<uint8_t> file;
    ASSERT_TRUE(WriteWithLibpng(MakeImage(3, 2, 40, 30, 4), interlace, PNG_ALL_FILTERS, &file));
    int live = 0, requests = 0;
    // A run without refusals counts the requests; the loop below then knows how many there are to
    // refuse.
    ASSERT_EQ(DecodeAndCount(file, &live, &requests), kPngOk);
    ASSERT_GE(requests, 3) << "pixels, window and zlib's state";
    // Runs up to and including the count. In the last round the refused number is never reached,
    // so the decode must succeed; this shows that the count was right.
    for (int fail_at = 0; fail_at <= requests; ++fail_at) {
      SCOPED_TRACE(testing::Message() << "interlace " << interlace << ", request " << fail_at << " refused");
      CountingAllocator counter;
      counter.fail_at = fail_at;
      const PngAllocator allocator = AllocatorOf(&counter);
      PngPicture picture;
      const PngResult result = DecodePng(file.data(), file.size(), &allocator, &picture);
      if (fail_at == requests) {
        EXPECT_EQ(result, kPngOk) << PngResultName(result);
        ReleasePngPicture(&allocator, &picture);
      } else {
        // A refusal must come out as lack of memory even when it hits zlib's own state, and not as
        // bad data.
        EXPECT_EQ(result, kPngNoMemory) << PngResultName(result);
      }
      EXPECT_EQ(counter.live, 0);
    }
  }
}

// A file read through a source in pieces, as the plug-in reads one from
// disk: views land anywhere in the file, each a fresh copy, so that a view
// used after the next one shows. A source that cannot read past some byte
// gives no picture and leaves nothing, wherever that byte lies.
struct PiecedFile {
  const std::vector<uint8_t>* file;
  // Stands for a file that turns unreadable part of the way, while the source still reports its
  // full size.
  uint64_t readable;  // bytes from the start that can be read
  // Holds the latest view only; the next call overwrites it, as the source's contract allows.
  std::vector<uint8_t> piece;
  // Kept apart from a null result: a view beyond the readable part is a read error that the test
  // wants, one outside the file is a broken promise of the decoder.
  bool outside = false;  // a view asked beyond the file or of a bad length
};

const uint8_t* ViewPiece(void* context, uint64_t offset, size_t bytes) {
  PiecedFile* f = static_cast<PiecedFile*>(context);
  // The offset is compared first, so that size - offset cannot wrap and let a far offset through.
  if (bytes == 0 || bytes > kPngViewBytes || offset > f->file->size() ||
      bytes > f->file->size() - offset) {
    f->outside = true;
    return nullptr;
  }
  // A view must be readable as a whole; one that merely begins in the readable part fails too.
  if (offset + bytes > f->readable) return nullptr;
  f->piece.assign(f->file->begin() + static_cast<ptrdiff_t>(offset),
                  f->file->begin() + static_cast<ptrdiff_t>(offset + bytes));
  return f->piece.data();
}

TEST(DecodeSource, ReadsInPiecesAndStopsCleanlyWhereReadingFails) {
  // Chunks longer than one view: IDAT of 200 000 bytes and more.
  const TestImage image = MakeImage(2, 8, 300, 400, 8);
  const std::vector<uint8_t> file = OwnFile(image, false, 4);
  // Makes sure that the file cannot be read in one or two views, else the borders between pieces
  // would go untested.
  ASSERT_GT(file.size(), 2 * kPngViewBytes);
  PngPicture from_memory;
  CountingAllocator memory_counter;
  const PngAllocator memory_allocator = AllocatorOf(&memory_counter);
  ASSERT_EQ(DecodePng(file.data(), file.size(), &memory_allocator, &from_memory), kPngOk);
  // The cuts: nothing at all, inside the signature, after it, after IHDR (8 + 25 = 33), inside the
  // next chunk's length and type, inside the image data, one byte before the end of IDAT's CRC,
  // one before the end of the file, and no cut.
  for (uint64_t readable : {uint64_t{0}, uint64_t{7}, uint64_t{8}, uint64_t{33}, uint64_t{40},
                            uint64_t{file.size()} / 3, uint64_t{file.size()} - 13,
                            uint64_t{file.size()} - 1, uint64_t{file.size()}}) {
    SCOPED_TRACE(testing::Message() << readable << " of " << file.size() << " bytes readable");
    PiecedFile pieced = {&file, readable, {}};
    const PngSource source = {ViewPiece, &pieced, file.size()};
    CountingAllocator counter;
    const PngAllocator allocator = AllocatorOf(&counter);
    PngPicture picture;
    const PngResult result = DecodePngSource(&source, &allocator, &picture);
    EXPECT_FALSE(pieced.outside);
    if (readable == file.size()) {
      ASSERT_EQ(result, kPngOk) << PngResultName(result);
      // The sizes must agree before the comparison reads that many bytes from both blocks.
      ASSERT_EQ(picture.pixel_bytes, from_memory.pixel_bytes);
      EXPECT_EQ(memcmp(picture.pixels, from_memory.pixels, picture.pixel_bytes), 0);
      ReleasePngPicture(&allocator, &picture);
    } else {
      // Which error is left open, as it depends on the place; what counts is that no picture comes
      // out.
      EXPECT_NE(result, kPngOk);
    }
    EXPECT_EQ(counter.live, 0);
  }
  ReleasePngPicture(&memory_allocator, &from_memory);
}

// Each byte of a good file flipped in turn: the signature, a length (which
// then points elsewhere), a type, chunk data under the CRC or the CRC itself.
TEST(DecodeBadFile, RefusesEveryByteFlipped) {
  const std::vector<uint8_t> good = OwnFile(MakeImage(3, 2, 11, 5, 8), true, 1);
  for (size_t at = 0; at < good.size(); ++at) {
    std::vector<uint8_t> file = good;
    // Turns all eight bits of one byte. A CRC of 32 bits finds each change confined to 32 bits in
    // a row, so none in a chunk's type, data or CRC can slip through.
    file[at] ^= 0xFF;
    SCOPED_TRACE(testing::Message() << "byte " << at);
    int live = 0, requests = 0;
    const PngResult result = DecodeAndCount(file, &live, &requests);
    ASSERT_NE(result, kPngOk);
    ASSERT_EQ(live, 0);
  }
}

// ---------------------------------------------------------------- ImageMagick

struct MagickCase {
  const char* args;  // convert's arguments before the output name
  // The prefix before the output name, by which ImageMagick picks the PNG kind: PNG8 for a
  // palette, PNG24 and PNG48 for true colour, PNG32 and PNG64 with alpha.
  const char* format;
  int colour_type, depth, interlace;
};

// The defines and colour counts steer ImageMagick to a given colour type and depth, which it would
// otherwise choose by the picture's content.
const MagickCase kMagickCases[] = {
    {"-size 13x7 gradient: -colorspace Gray -define png:bit-depth=1 -define png:color-type=0", "PNG", 0, 1, 0},
    {"-size 13x7 gradient: -colorspace Gray -define png:bit-depth=2 -define png:color-type=0", "PNG", 0, 2, 0},
    {"-size 13x7 gradient: -colorspace Gray -define png:bit-depth=2 -define png:color-type=0 -interlace PNG", "PNG", 0, 2, 1},
    {"-size 33x17 gradient: -colorspace Gray -define png:bit-depth=4 -define png:color-type=0", "PNG", 0, 4, 0},
    {"-size 33x17 gradient: -colorspace Gray -define png:bit-depth=8 -define png:color-type=0", "PNG", 0, 8, 0},
    {"-size 33x17 gradient: -colorspace Gray -define png:bit-depth=16 -define png:color-type=0", "PNG", 0, 16, 0},
    {"rose: -colors 2 -define png:exclude-chunks=bKGD -type Palette", "PNG", 3, 1, 0},
    {"rose: -colors 2 -define png:exclude-chunks=bKGD -type Palette -interlace PNG", "PNG", 3, 1, 1},
    {"rose: -colors 4 -define png:exclude-chunks=bKGD -type Palette", "PNG", 3, 2, 0},
    {"-size 37x5 plasma:fractal -seed 3 -colors 4 -define png:exclude-chunks=bKGD -type Palette", "PNG", 3, 2, 0},
    {"rose: -colors 16 -define png:exclude-chunks=bKGD -type Palette", "PNG", 3, 4, 0},
    {"rose: -colors 16 -define png:exclude-chunks=bKGD -type Palette -interlace PNG", "PNG", 3, 4, 1},
    {"rose: -colors 200 -define png:exclude-chunks=bKGD", "PNG8", 3, 8, 0},
    {"rose: -colors 16 -interlace PNG", "PNG8", 3, 8, 1},
    {"rose:", "PNG24", 2, 8, 0},
    {"rose: -interlace PNG", "PNG24", 2, 8, 1},
    {"rose:", "PNG48", 2, 16, 0},
    {"rose: -alpha set -channel A -fx i/w +channel", "PNG32", 6, 8, 0},
    {"rose: -alpha set -channel A -fx i/w +channel", "PNG64", 6, 16, 0},
    {"rose: -alpha set -channel A -fx i/w +channel -interlace PNG", "PNG64", 6, 16, 1},
    {"rose: -colorspace Gray -alpha set -channel A -fx j/h +channel -define png:color-type=4 -define png:bit-depth=8", "PNG", 4, 8, 0},
    {"rose: -colorspace Gray -alpha set -channel A -fx j/h +channel -define png:color-type=4 -define png:bit-depth=16", "PNG", 4, 16, 0},
};

// Asks the shell, so convert is looked for on the same path as in the test's own commands.
bool HaveConvert() { return std::system("convert -version >/dev/null 2>&1") == 0; }

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  // A file that cannot be opened gives an empty vector, which libpng then refuses, so the test
  // fails there.
  if (f == nullptr) return bytes;
  uint8_t buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(f);
  return bytes;
}

TEST(DecodeMagick, MatchesLibpngOnFilesWrittenByImageMagick) {
  if (!HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  // An array and not a pointer to a literal, because mkdtemp writes the folder's name over the
  // X's.
  char folder[] = "/tmp/ifpng-magick-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  int index = 0;
  for (const MagickCase& c : kMagickCases) {
    SCOPED_TRACE(testing::Message() << "convert " << c.args << " " << c.format << ":");
    const std::string path = std::string(folder) + "/" + std::to_string(index++) + ".png";
    const std::string command = std::string("convert ") + c.args + " " + c.format + ":" + path + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<uint8_t> file = ReadFile(path);
    // Removed as soon as it is in memory, since rmdir at the end takes only an empty folder.
    unlink(path.c_str());
    LibpngPicture ref;
    ASSERT_TRUE(ReadWithLibpng(file, &ref));
    // The file is of the kind the case is meant to cover.
    EXPECT_EQ(ref.colour_type, c.colour_type);
    // Without these checks another version of ImageMagick could write a different kind, and the
    // case would pass without covering what it is there for.
    EXPECT_EQ(ref.depth, c.depth);
    EXPECT_EQ(ref.interlace, c.interlace);
    EXPECT_TRUE(DecodesAsLibpng(file));
  }
  rmdir(folder);
}

}  // namespace
