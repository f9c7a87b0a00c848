// The PNG encoder: byte layout, CRC, work-area plan, and round
// trips through independent decoders (libpng, zlib's inflate, pngcheck).
#include "export/png_encoder.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// A picture as the encoder takes it. The rows lie bottom-up and are padded to RowStride, so tests
// reach pixels through PixelAt with y counted from the top.
struct TestCanvas {
  uint32_t width;
  uint32_t height;
  std::vector<uint8_t> pixels;  // bottom-up rows of RowStride(width) bytes
  PaletteEntry palette[kPaletteEntries];
};

// The fill value also goes into the padding bytes at the end of each row. Tests that later
// overwrite just the visible pixels therefore leave it there as a marker.
TestCanvas MakeCanvas(uint32_t width, uint32_t height, uint8_t fill) {
  TestCanvas canvas;
  canvas.width = width;
  canvas.height = height;
  canvas.pixels.assign(PixelBytes(width, height), fill);
  FillStartPalette(canvas.palette);
  return canvas;
}

// Takes picture coordinates, with y = 0 as the top row. In a 5 x 3 canvas the stride is 8, so
// pixel (0, 0) is at byte 16, the start of the last row in memory.
uint8_t& PixelAt(TestCanvas& canvas, uint32_t x, uint32_t y) {
  return canvas.pixels[PixelOffset(canvas.width, canvas.height, x, y)];
}

uint8_t PixelAt(const TestCanvas& canvas, uint32_t x, uint32_t y) {
  return canvas.pixels[PixelOffset(canvas.width, canvas.height, x, y)];
}

// Encodes into a work area of exactly the planned size followed by guard
// bytes, checks the guard, and returns the work area; the file image is
// `*length` bytes from plan->file_offset (length 0 on failure).
std::vector<uint8_t> EncodeInWork(const TestCanvas& canvas, PngWorkAreaPlan* plan,
                                  size_t* length) {
  // The guard lies beyond the size that is passed to EncodePng, so a write there means that the
  // encoder went past the capacity it was told, or that the plan was too small for what it does.
  static const size_t kGuard = 64;
  *length = 0;
  if (!PlanPngWorkArea(canvas.width, canvas.height, plan)) {
    ADD_FAILURE() << "no plan for " << canvas.width << " x " << canvas.height;
    return {};
  }
  std::vector<uint8_t> work(plan->work_bytes + kGuard, 0xA5);
  *length = EncodePng(canvas.pixels.data(), canvas.width, canvas.height, canvas.palette,
                      work.data(), plan->work_bytes);
  for (size_t i = plan->work_bytes; i < work.size(); ++i) {
    if (work[i] != 0xA5) {
      ADD_FAILURE() << "EncodePng wrote past the work area at " << i;
      break;
    }
  }
  return work;
}

// Cuts the file image out of the work area, where the filtered rows come first. The result is
// empty when the encoding failed, which callers check before they use it.
std::vector<uint8_t> EncodeFile(const TestCanvas& canvas) {
  PngWorkAreaPlan plan;
  size_t length = 0;
  const std::vector<uint8_t> work = EncodeInWork(canvas, &plan, &length);
  if (length == 0) return {};
  return std::vector<uint8_t>(work.begin() + plan.file_offset,
                              work.begin() + plan.file_offset + length);
}

// The casts come before the shifts because a uint8_t is promoted to a signed int, and a first byte
// of 0x80 or more shifted by 24 would not fit in one.
uint32_t LoadBigEndian(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
         static_cast<uint32_t>(at[2]) << 8 | at[3];
}

// The filtered image the encoder should compress: top row first, filter 0.
std::vector<uint8_t> ExpectedFilteredRows(const TestCanvas& canvas) {
  // Each row gives width + 1 bytes: the filter byte 0, then the pixels without the stride padding.
  // This is built from the canvas alone, so it can be compared with both the work area and the
  // inflated IDAT.
  std::vector<uint8_t> rows;
  for (uint32_t y = 0; y < canvas.height; ++y) {
    rows.push_back(0);
    for (uint32_t x = 0; x < canvas.width; ++x) rows.push_back(PixelAt(canvas, x, y));
  }
  return rows;
}

// Inflates the IDAT data of a file image with zlib; empty on any error.
std::vector<uint8_t> InflateIdat(const std::vector<uint8_t>& file, size_t expected_bytes) {
  // Has to come first: a shorter file would make the read at 813 run past the end and the
  // subtraction below wrap around.
  if (file.size() < kPngFixedBytes) return {};
  // 813 is the offset of the IDAT length: 8 bytes of signature, 25 of IHDR and 780 of PLTE (length
  // and type 8, colours 768, CRC 4). The length must account for all bytes that are not fixed,
  // which also bounds what inflate reads.
  const size_t compressed = LoadBigEndian(&file[813]);
  if (compressed != file.size() - kPngFixedBytes) return {};
  // The spare byte lets a stream that is one byte too long finish, so that the caller sees a wrong
  // size. A stream longer than that runs out of room, does not reach Z_STREAM_END and gives an
  // empty result.
  std::vector<uint8_t> out(expected_bytes + 1);
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  if (inflateInit(&stream) != Z_OK) return {};
  stream.next_in = const_cast<Bytef*>(&file[kPngIdatDataOffset]);
  stream.avail_in = static_cast<uInt>(compressed);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  const size_t produced = out.size() - stream.avail_out;
  // Taken before inflateEnd, together with the produced size. Input left over after the end of the
  // zlib stream would mean that the IDAT length covers bytes that do not belong to it.
  const bool all_input_used = stream.avail_in == 0;
  inflateEnd(&stream);
  if (result != Z_STREAM_END || !all_input_used) return {};
  out.resize(produced);
  return out;
}

// ---- libpng, reading from memory -----------------------------------------

struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t position;
};

// The read callback of libpng. It has to deliver exactly the requested count or not return:
// png_error leaves through RecordError and its long jump. Comparing with size - position, not
// adding count to position, keeps the test free of overflow.
void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
  MemoryReader* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (count > reader->size - reader->position) png_error(png, "read past the end");
  std::memcpy(out, reader->data + reader->position, count);
  reader->position += count;
}

struct ErrorText {
  char text[256];
};

// The error callback must not return to libpng. It copies the message into the caller's ErrorText,
// cut to 255 characters and a zero, and then jumps to the setjmp in DecodeWithLibpng.
void RecordError(png_structp png, png_const_charp message) {
  ErrorText* error = static_cast<ErrorText*>(png_get_error_ptr(png));
  std::snprintf(error->text, sizeof error->text, "%s", message);
  png_longjmp(png, 1);
}

// With a null callback libpng would print its warnings to stderr; this one drops them.
void IgnoreWarning(png_structp, png_const_charp) {}

struct DecodedPng {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  int interlace = 0;
  std::vector<png_color> palette;
  std::vector<uint8_t> indices;  // width x height, top row first
  bool reached_end = false;      // IEND read, every CRC checked
};

// No C++ object is created between setjmp and the end of the protected part;
// the vectors are sized there but constructed before.
bool DecodeWithLibpng(const std::vector<uint8_t>& file, DecodedPng* out, std::string* error) {
  // These objects live outside the region that a long jump can leave, so the jump skips no
  // destructor. The reader and the error text are handed to libpng by address and must outlive the
  // png struct.
  ErrorText error_text = {{0}};
  MemoryReader reader = {file.data(), file.size(), 0};
  std::vector<png_bytep> row_pointers;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error_text, RecordError,
                                           IgnoreWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // setjmp returns 0 on the way in and 1 when RecordError jumps back here. Both png and info were
  // set before it and are not changed after it, so their values are still defined in this branch
  // and can be freed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    *error = error_text.text;
    return false;
  }
  png_set_read_fn(png, &reader, ReadFromMemory);
  // Raises the limits to 2^31 - 1, the largest side the format allows, so that no size is refused
  // by libpng's own lower defaults.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_read_info(png, info);
  png_get_IHDR(png, info, &out->width, &out->height, &out->bit_depth, &out->colour_type,
               &out->interlace, nullptr, nullptr);
  png_colorp palette = nullptr;
  int colours = 0;
  // The palette pointer refers to memory that belongs to the png structs, so the colours are
  // copied out before those are destroyed.
  if (png_get_PLTE(png, info, &palette, &colours) == PNG_INFO_PLTE)
    out->palette.assign(palette, palette + colours);
  // A row takes exactly width bytes only in this format; wider samples would overrun the buffer.
  // For other formats the function still returns true, with no indices and reached_end false, and
  // ExpectDecodesTo reports the header fields.
  if (out->colour_type == PNG_COLOR_TYPE_PALETTE && out->bit_depth == 8 &&
      out->interlace == PNG_INTERLACE_NONE) {
    out->indices.resize(static_cast<size_t>(out->width) * out->height);
    // The row pointers lead into out->indices, which must not be resized again before
    // png_read_image has filled it.
    row_pointers.resize(out->height);
    for (png_uint_32 y = 0; y < out->height; ++y)
      row_pointers[y] = &out->indices[static_cast<size_t>(y) * out->width];
    png_read_image(png, row_pointers.data());
    // Reads on past the pixel data to IEND. Comparing the position with the size afterwards also
    // shows bytes that follow the IEND chunk.
    png_read_end(png, nullptr);
    out->reached_end = reader.position == reader.size;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Decodes with libpng and compares header, palette and every pixel.
void ExpectDecodesTo(const std::vector<uint8_t>& file, const TestCanvas& canvas) {
  // The size and format are asserted before the loops because they index the decoded vectors by
  // the canvas's dimensions. An ASSERT here ends this function but not the calling test. The loops
  // stop at their first mismatch, so one fault does not print thousands of lines.
  DecodedPng decoded;
  std::string error;
  ASSERT_TRUE(DecodeWithLibpng(file, &decoded, &error)) << "libpng: " << error;
  ASSERT_EQ(decoded.width, canvas.width);
  ASSERT_EQ(decoded.height, canvas.height);
  ASSERT_EQ(decoded.bit_depth, 8);
  ASSERT_EQ(decoded.colour_type, PNG_COLOR_TYPE_PALETTE);
  ASSERT_EQ(decoded.interlace, PNG_INTERLACE_NONE);
  EXPECT_TRUE(decoded.reached_end) << "IEND not read, or bytes after it";
  ASSERT_EQ(decoded.palette.size(), 256u);
  for (int i = 0; i < kPaletteEntries; ++i) {
    const png_color& got = decoded.palette[i];
    const PaletteEntry& want = canvas.palette[i];
    if (got.red != want.red || got.green != want.green || got.blue != want.blue) {
      ADD_FAILURE() << "palette entry " << i << ": got r,g,b " << int(got.red) << ","
                    << int(got.green) << "," << int(got.blue) << " want " << int(want.red)
                    << "," << int(want.green) << "," << int(want.blue);
      return;
    }
  }
  for (uint32_t y = 0; y < canvas.height; ++y) {
    for (uint32_t x = 0; x < canvas.width; ++x) {
      const uint8_t got = decoded.indices[static_cast<size_t>(y) * canvas.width + x];
      if (got != PixelAt(canvas, x, y)) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << int(got) << " want "
                      << int(PixelAt(canvas, x, y));
        return;
      }
    }
  }
}

// A CRC computed bit by bit, with no table, as the format defines it.
uint32_t BitwiseCrc(const uint8_t* bytes, size_t length) {
  // The register starts with all bits set and is inverted at the end, so an empty input gives 0.
  // Bits go through lowest first, which is why the polynomial appears in its reflected form
  // 0xEDB88320.
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    c ^= bytes[i];
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

// Builds the CRC table before each test. New tests that reach the CRC code should use TEST_F with
// this fixture, since a plain TEST would not run SetUp.
class PngTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildCrcTable(); }
};

// ---- CRC and byte order --------------------------------------------------

TEST_F(PngTest, CrcOfKnownStrings) {
  struct Case {
    const char* text;
    uint32_t crc;
  };
  static const Case kCases[] = {
      {"IEND", 0xAE426082u},
      {"123456789", 0xCBF43926u},
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    const uint32_t got =
        ComputeCrc(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text));
    EXPECT_EQ(got, c.crc) << std::hex << "got 0x" << got;
  }
}

TEST_F(PngTest, CrcTableIsThePngTable) {
  // Entries can be worked out by hand: 128 is shifted right seven times to 1, and the eighth step
  // shifts that bit out and leaves the polynomial 0xEDB88320.
  EXPECT_EQ(g_crc_table[0][0], 0u);
  EXPECT_EQ(g_crc_table[0][1], 0x77073096u);
  EXPECT_EQ(g_crc_table[0][128], 0xEDB88320u);
  EXPECT_EQ(g_crc_table[0][255], 0x2D02EF8Du);
}

// The sixteen-byte steps give the result of the plain algorithm for every
// length and start alignment.
TEST_F(PngTest, CrcMatchesBitwiseDefinitionAtEveryLengthAndAlignment) {
  // The fixed seed gives the same bytes on each run, so a failing start and length can be
  // repeated.
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(300);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  for (size_t start = 0; start < 16; ++start) {
    for (size_t length = 0; length + start <= bytes.size(); ++length) {
      const uint32_t got = ComputeCrc(bytes.data() + start, length);
      const uint32_t want = BitwiseCrc(bytes.data() + start, length);
      ASSERT_EQ(got, want) << "start " << start << " length " << length;
    }
  }
}

TEST_F(PngTest, StoreBigEndianWritesMostSignificantFirst) {
  // The 0xEE bytes on both sides show a store that touches more than its four bytes.
  uint8_t bytes[6] = {0xEE, 0, 0, 0, 0, 0xEE};
  StoreBigEndian(bytes + 1, 0x788DFCC0u);
  const uint8_t want[6] = {0xEE, 0x78, 0x8D, 0xFC, 0xC0, 0xEE};
  EXPECT_EQ(0, std::memcmp(bytes, want, 6));
}

// ---- work-area plan ------------------------------------------------------

TEST_F(PngTest, PlanSizesFollowTheCanvas) {
  // work: the file offset, 837, and zlib's bound F + F / 2^12 + F / 2^14 +
  // F / 2^25 + 13 (each quotient rounded down).
  struct Case {
    uint32_t width, height;
    size_t filtered, file_offset, work;
  };
  // For 600 x 704 the filtered rows are 601 * 704 = 423104 bytes, and the file offset is that
  // rounded up to a multiple of 4096, 425984 (0x68000). The work size is 425984 + 837 + 423104 +
  // 103 + 25 + 0 + 13 = 850066. The widths 4095 and 4096 lie on the two sides of a rounding step:
  // 4096 filtered bytes stay at 4096, 4097 go to 8192.
  static const Case kCases[] = {
      {600, 704, 423104, 0x68000, 850066},
      {1, 1, 2, 4096, 4948},
      {4095, 1, 4096, 4096, 9043},
      {4096, 1, 4097, 8192, 13140},
      {601, 10, 6020, 8192, 15063},
      {2048, 2048, 2049 * 2048, 0x401000, 8396882},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    PngWorkAreaPlan plan;
    ASSERT_TRUE(PlanPngWorkArea(c.width, c.height, &plan));
    EXPECT_EQ(plan.filtered_bytes, c.filtered);
    EXPECT_EQ(plan.file_offset, c.file_offset);
    EXPECT_EQ(plan.work_bytes, c.work);
  }
}

// compressBound is the bound that one deflate call with Z_FINISH needs at
// the settings of deflateInit(Z_DEFAULT_COMPRESSION).
TEST_F(PngTest, CompressBoundEqualsDeflateBoundAtDefaults) {
  // deflateBound depends on the window and memory settings of an initialised stream, so it is
  // asked on one opened with the default level. The sizes run from empty to just under 2^31.
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  ASSERT_EQ(deflateInit(&stream, Z_DEFAULT_COMPRESSION), Z_OK);
  for (uLong bytes : {0ul, 1ul, 2ul, 4096ul, 423104ul, 4196352ul, 0x7FFF0000ul}) {
    EXPECT_EQ(compressBound(bytes), deflateBound(&stream, bytes)) << "for " << bytes;
  }
  deflateEnd(&stream);
}

TEST_F(PngTest, PlanRefusesSizesThatCannotBeEncoded) {
  struct Case {
    uint32_t width, height;
  };
  static const Case kCases[] = {
      {0, 1}, {1, 0}, {0, 0}, {65536, 1}, {1, 65536}, {0xFFFFFFFFu, 0xFFFFFFFFu},
      {65535, 65535},  // its bound is beyond one IDAT chunk (2^31 - 1 bytes)
      {65535, 32768},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    // The values 1, 2 and 3 are markers: a refused plan must leave the caller's struct as it was.
    PngWorkAreaPlan plan = {1, 2, 3};
    EXPECT_FALSE(PlanPngWorkArea(c.width, c.height, &plan));
    EXPECT_EQ(plan.filtered_bytes, 1u);
    EXPECT_EQ(plan.file_offset, 2u);
    EXPECT_EQ(plan.work_bytes, 3u);
  }
  PngWorkAreaPlan plan;
  EXPECT_TRUE(PlanPngWorkArea(65535, 1, &plan));
  EXPECT_TRUE(PlanPngWorkArea(1, 65535, &plan));
  // Close below the limit: 65536 * 32000 = 2097152000 filtered bytes have a bound of 2097792075,
  // less than 2^31 - 1. With 32768 rows the filtered data alone is 2^31 bytes and is refused.
  EXPECT_TRUE(PlanPngWorkArea(65535, 32000, &plan));
}

// ---- byte layout ---------------------------------------------------------

TEST_F(PngTest, StartCanvasLayout) {
  const TestCanvas canvas = MakeCanvas(600, 704, 255);
  PngWorkAreaPlan plan;
  size_t length = 0;
  const std::vector<uint8_t> work = EncodeInWork(canvas, &plan, &length);
  // The fixed offsets below rest on this value, so the test ends here if the plan differs.
  ASSERT_EQ(plan.file_offset, 0x68000u);
  ASSERT_GT(length, kPngFixedBytes);
  const uint8_t* file = &work[0x68000];

  static const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  EXPECT_EQ(0, std::memcmp(file, kSignature, 8));
  // Length 13, the type, width 0x258 = 600, height 0x2C0 = 704, bit depth 8, colour type 3 for a
  // palette, three zero method bytes, then the CRC.
  static const uint8_t kIhdr[25] = {0x00, 0x00, 0x00, 0x0D, 'I',  'H',  'D',  'R',  0x00,
                                    0x00, 0x02, 0x58, 0x00, 0x00, 0x02, 0xC0, 0x08, 0x03,
                                    0x00, 0x00, 0x00, 0x78, 0x8D, 0xFC, 0xC0};
  EXPECT_EQ(0, std::memcmp(file + 8, kIhdr, 25));

  static const uint8_t kPlteHead[8] = {0x00, 0x00, 0x03, 0x00, 'P', 'L', 'T', 'E'};
  EXPECT_EQ(0, std::memcmp(file + 33, kPlteHead, 8));
  for (int i = 0; i < 256; ++i) {
    // The start palette is black apart from entry 1, a grey of 0x78 = 120, and entry 255, which is
    // white.
    const uint8_t want = i == 1 ? 0x78 : i == 255 ? 0xFF : 0x00;
    const uint8_t* rgb = file + 41 + 3 * i;
    EXPECT_TRUE(rgb[0] == want && rgb[1] == want && rgb[2] == want)
        << "PLTE entry " << i << ": " << int(rgb[0]) << "," << int(rgb[1]) << ","
        << int(rgb[2]);
  }
  // CRCs checked against zlib's own crc32, an independent implementation.
  EXPECT_EQ(LoadBigEndian(file + 809), crc32(0, file + 37, 772));

  const size_t compressed = length - kPngFixedBytes;
  EXPECT_EQ(LoadBigEndian(file + 813), compressed);
  EXPECT_EQ(0, std::memcmp(file + 817, "IDAT", 4));
  // The IDAT data starts at 821, so its CRC follows at 821 + compressed. The sum again begins at
  // the type, four bytes before the data.
  EXPECT_EQ(LoadBigEndian(file + 821 + compressed), crc32(0, file + 817, compressed + 4));
  static const uint8_t kIend[12] = {0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(0, std::memcmp(file + length - 12, kIend, 12));

  // The filtered image lies at work offset 0 and is what the IDAT holds.
  const std::vector<uint8_t> rows = ExpectedFilteredRows(canvas);
  ASSERT_EQ(rows.size(), 423104u);
  EXPECT_TRUE(std::equal(rows.begin(), rows.end(), work.begin()));
  const std::vector<uint8_t> file_copy(file, file + length);
  EXPECT_EQ(InflateIdat(file_copy, rows.size()), rows);
  ExpectDecodesTo(file_copy, canvas);
}

// Rows of a 601-wide canvas are 604 bytes apart; the filtered rows are 602
// bytes, and the three trailing bytes (a marker no pixel has) appear nowhere.
TEST_F(PngTest, Width601DropsTrailingStrideBytes) {
  static const uint8_t kMarker = 0xEE;
  // Fills the padding with the marker as well; the loop below then overwrites the visible pixels
  // with values under 200, so a marker in the output can come only from the padding.
  TestCanvas canvas = MakeCanvas(601, 9, kMarker);
  ASSERT_EQ(RowStride(601), 604u);
  for (uint32_t y = 0; y < canvas.height; ++y)
    for (uint32_t x = 0; x < canvas.width; ++x)
      PixelAt(canvas, x, y) = static_cast<uint8_t>((x * 3 + y * 17) % 200);
  for (int i = 0; i < 256; ++i) canvas.palette[i] = {uint8_t(i), uint8_t(i ^ 0x55), uint8_t(255 - i), 0};

  PngWorkAreaPlan plan;
  size_t length = 0;
  const std::vector<uint8_t> work = EncodeInWork(canvas, &plan, &length);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(plan.filtered_bytes, 602u * 9);
  const std::vector<uint8_t> file(work.begin() + plan.file_offset,
                                  work.begin() + plan.file_offset + length);
  const std::vector<uint8_t> inflated = InflateIdat(file, plan.filtered_bytes);
  ASSERT_EQ(inflated.size(), 602u * 9);
  // Each filtered row is 1 + 601 bytes, which puts the filter bytes at multiples of 602.
  for (size_t y = 0; y < 9; ++y) EXPECT_EQ(inflated[y * 602], 0) << "filter byte of row " << y;
  EXPECT_EQ(inflated, ExpectedFilteredRows(canvas));

  DecodedPng decoded;
  std::string error;
  ASSERT_TRUE(DecodeWithLibpng(file, &decoded, &error)) << error;
  ASSERT_EQ(decoded.indices.size(), 601u * 9);
  for (size_t i = 0; i < decoded.indices.size(); ++i)
    ASSERT_NE(decoded.indices[i], kMarker) << "marker at decoded index " << i;
  ExpectDecodesTo(file, canvas);
}

// A 6 x 5 "F" in two colours whose red and blue differ: a flipped row order
// or swapped red and blue cannot pass.
TEST_F(PngTest, AsymmetricPictureDecodesAsDrawn) {
  static const char* const kPicture[5] = {
      "######",
      "#.....",
      "####..",
      "#.....",
      "#.....",
  };
  TestCanvas canvas = MakeCanvas(6, 5, 0);
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 6; ++x) PixelAt(canvas, x, y) = kPicture[y][x] == '#' ? 7 : 200;
  // Palette entries are stored as blue, green, red, while PNG stores red first. The unequal values
  // make the encoder's reordering visible.
  canvas.palette[7] = {/*blue*/ 0xF0, /*green*/ 0x20, /*red*/ 0x10, 0};
  canvas.palette[200] = {0x05, 0x90, 0xE0, 0};
  const std::vector<uint8_t> file = EncodeFile(canvas);
  ASSERT_FALSE(file.empty());

  DecodedPng decoded;
  std::string error;
  ASSERT_TRUE(DecodeWithLibpng(file, &decoded, &error)) << error;
  ASSERT_EQ(decoded.indices.size(), 30u);
  for (uint32_t y = 0; y < 5; ++y) {
    // Draws the decoded row as text again, so that a failure prints the picture rows side by side.
    std::string row;
    for (uint32_t x = 0; x < 6; ++x) row += decoded.indices[y * 6 + x] == 7 ? '#' : '.';
    EXPECT_EQ(row, kPicture[y]) << "picture row " << y;
  }
  ASSERT_EQ(decoded.palette.size(), 256u);
  EXPECT_EQ(decoded.palette[7].red, 0x10);
  EXPECT_EQ(decoded.palette[7].blue, 0xF0);
  EXPECT_EQ(decoded.palette[200].red, 0xE0);
  EXPECT_EQ(decoded.palette[200].blue, 0x05);
}

// Round trips through libpng over a sweep of sizes, with pictures that have
// no symmetry and a palette that changes with the size.
TEST_F(PngTest, RoundTripSweepThroughLibpng) {
  struct Size {
    uint32_t width, height;
  };
  // The widths 1 to 11 go through each remainder modulo 4, and so through rows with 0 to 3 padding
  // bytes. The long thin sizes put nearly all the work into the row count or into a single row.
  std::vector<Size> sizes;
  for (uint32_t h = 1; h <= 11; ++h)
    for (uint32_t w = 1; w <= 11; ++w) sizes.push_back({w, h});
  sizes.push_back({1, 5000});
  sizes.push_back({5000, 1});
  sizes.push_back({601, 13});
  for (const Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    const uint32_t seed = size.width * 31 + size.height;
    TestCanvas canvas = MakeCanvas(size.width, size.height, 0xEE);
    for (uint32_t y = 0; y < size.height; ++y)
      for (uint32_t x = 0; x < size.width; ++x)
        PixelAt(canvas, x, y) = static_cast<uint8_t>((x * 7 + y * y * 13 + seed) % 239);
    for (int i = 0; i < 256; ++i) {
      canvas.palette[i].red = static_cast<uint8_t>(i + seed);
      canvas.palette[i].green = static_cast<uint8_t>(255 - i);
      canvas.palette[i].blue = static_cast<uint8_t>(i * 37 + seed * 3);
      canvas.palette[i].reserved = 0x5A;  // dropped by the encoder
    }
    const std::vector<uint8_t> file = EncodeFile(canvas);
    ASSERT_FALSE(file.empty());
    ExpectDecodesTo(file, canvas);
    // A second look at the same file with zlib alone, which also compares the filter bytes that
    // libpng removes.
    EXPECT_EQ(InflateIdat(file, static_cast<size_t>(size.width + 1) * size.height),
              ExpectedFilteredRows(canvas));
  }
}

// The old output limit of 0x3F000 bytes could not hold this canvas.
TEST_F(PngTest, LargeNoiseCanvasEncodes) {
  TestCanvas canvas = MakeCanvas(2048, 2048, 0);
  std::mt19937 random(2048);
  // Random bytes hardly compress, so the output stays near the 4 MiB of the canvas. The loop also
  // fills any padding, but 2048 is a multiple of 4 and has none.
  for (uint8_t& b : canvas.pixels) b = static_cast<uint8_t>(random());
  const std::vector<uint8_t> file = EncodeFile(canvas);
  ASSERT_FALSE(file.empty());
  EXPECT_GT(file.size(), 0x3F000u + kPngFixedBytes);
  ExpectDecodesTo(file, canvas);
}

TEST_F(PngTest, EncodeFailsWithoutEnoughWorkSpaceOrWithBadSizes) {
  TestCanvas canvas = MakeCanvas(5, 3, 1);
  PngWorkAreaPlan plan;
  ASSERT_TRUE(PlanPngWorkArea(5, 3, &plan));
  // Exactly the planned size. One byte less must be refused, and the last call, with the same
  // arguments and the full size, shows that the failures above it came from the one argument
  // changed.
  std::vector<uint8_t> work(plan.work_bytes);
  EXPECT_EQ(EncodePng(canvas.pixels.data(), 5, 3, canvas.palette, work.data(),
                      plan.work_bytes - 1),
            0u);
  EXPECT_EQ(EncodePng(canvas.pixels.data(), 0, 3, canvas.palette, work.data(), work.size()), 0u);
  EXPECT_EQ(EncodePng(canvas.pixels.data(), 5, 0, canvas.palette, work.data(), work.size()), 0u);
  EXPECT_EQ(EncodePng(nullptr, 5, 3, canvas.palette, work.data(), work.size()), 0u);
  EXPECT_EQ(EncodePng(canvas.pixels.data(), 5, 3, canvas.palette, nullptr, work.size()), 0u);
  EXPECT_GT(EncodePng(canvas.pixels.data(), 5, 3, canvas.palette, work.data(), work.size()), 0u);
}

// ---- the stream ------------------------------------------------------------

// What a stream handed out, and the sink call that is to fail (0: none).
struct Collected {
  std::vector<uint8_t> file;
  size_t pieces = 0;
  size_t fail_at = 0;
};

// The sink given to the stream. It counts the call before comparing, so the first call is number 1
// and a fail_at of 0 matches none. The failing call is counted but stores nothing.
bool Collect(void* context, const uint8_t* bytes, size_t length) {
  Collected* out = static_cast<Collected*>(context);
  if (++out->pieces == out->fail_at) return false;
  out->file.insert(out->file.end(), bytes, bytes + length);
  return true;
}

// Streams the canvas row by row, top first, and stores the IDAT length as a
// writer does at the end; empty on any failure.
std::vector<uint8_t> StreamFile(const TestCanvas& canvas, Collected* out) {
  // The order is Begin, one StreamPngRow for each picture row, then Finish. When a row fails the
  // stream is given up with AbandonPngStream; after a failed Begin or Finish no such call is made.
  PngStream stream;
  if (!BeginPngStream(&stream, canvas.width, canvas.height, canvas.palette, Collect, out))
    return {};
  for (uint32_t y = 0; y < canvas.height; ++y) {
    // Memory holds the bottom row first, so the offset is asked for each picture row in place of
    // stepping forward through the pixels.
    const size_t offset = PixelOffset(canvas.width, canvas.height, 0, y);
    if (!StreamPngRow(&stream, &canvas.pixels[offset])) {
      AbandonPngStream(&stream);
      return {};
    }
  }
  uint32_t idat_length = 0;
  if (!FinishPngStream(&stream, &idat_length)) return {};
  if (out->file.size() != kPngFixedBytes + idat_length) {
    ADD_FAILURE() << "file of " << out->file.size() << " bytes for an IDAT of " << idat_length;
    return {};
  }
  // The compressed length is known only after Finish, so the field is filled in last. This does
  // not disturb the IDAT's CRC, which leaves the length out.
  StoreBigEndian(&out->file[kPngIdatLengthOffset], idat_length);
  return out->file;
}

// The random seed comes from the size, so the same call gives the same canvas. The padding keeps
// 0xEE while the visible pixels are replaced.
TestCanvas PatternCanvas(uint32_t width, uint32_t height, bool noise) {
  TestCanvas canvas = MakeCanvas(width, height, 0xEE);
  std::mt19937 random(width * 7 + height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      PixelAt(canvas, x, y) =
          noise ? static_cast<uint8_t>(random()) : static_cast<uint8_t>((x * 3 + y * y * 17) % 241);
  for (int i = 0; i < 256; ++i)
    canvas.palette[i] = {uint8_t(i * 5), uint8_t(255 - i), uint8_t(i ^ 0x3C), 0};
  return canvas;
}

// The stream writes exactly the bytes of the one-step encoder, whatever the
// width (rows waiting for the compressor: thousands, or a single one) and
// however many pieces the compressed data takes.
TEST_F(PngTest, StreamWritesTheBytesOfTheOneStepEncoder) {
  struct Case {
    uint32_t width, height;
    bool noise;
  };
  static const Case kCases[] = {
      {1, 1, false},     {6, 5, false},    {601, 9, false},    {1, 5000, false},  {5000, 1, false},
      {600, 704, false}, {65535, 9, true}, {2048, 2048, true}, {4097, 300, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const TestCanvas canvas = PatternCanvas(c.width, c.height, c.noise);
    Collected out;
    const std::vector<uint8_t> streamed = StreamFile(canvas, &out);
    // The one-step encoder serves as the reference. Equal bytes mean that how the rows are
    // gathered for the compressor has no effect on the file.
    const std::vector<uint8_t> whole = EncodeFile(canvas);
    ASSERT_FALSE(streamed.empty());
    ASSERT_EQ(streamed.size(), whole.size());
    EXPECT_TRUE(streamed == whole) << "the files differ";
    // Head, each full output buffer, the rest, and the tail.
    const size_t compressed = whole.size() - kPngFixedBytes;
    // Head and tail are two calls, and the division rounds up: compressed data of exactly
    // kPngStreamOutputBytes takes one more call, and a single byte beyond that takes two.
    EXPECT_EQ(out.pieces, 2 + (compressed + kPngStreamOutputBytes - 1) / kPngStreamOutputBytes);
  }
  const TestCanvas odd = PatternCanvas(601, 9, false);
  Collected out;
  ExpectDecodesTo(StreamFile(odd, &out), odd);
}

// A sink that fails at any of its calls fails the encoding at that point.
TEST_F(PngTest, StreamStopsWhenTheSinkFails) {
  const TestCanvas canvas = PatternCanvas(2048, 1200, true);  // about 2.4 MiB compressed
  Collected whole;
  ASSERT_FALSE(StreamFile(canvas, &whole).empty());
  // At least five calls means at least three pieces of compressed data between head and tail, so
  // the loop also makes the sink fail in the middle of the data.
  ASSERT_GE(whole.pieces, 5u);
  for (size_t fail_at = 1; fail_at <= whole.pieces; ++fail_at) {
    SCOPED_TRACE("sink fails at call " + std::to_string(fail_at));
    Collected out;
    out.fail_at = fail_at;
    EXPECT_TRUE(StreamFile(canvas, &out).empty());
    // The count equals fail_at only if neither the failing function nor the AbandonPngStream after
    // it calls the sink again.
    EXPECT_EQ(out.pieces, fail_at) << "the sink was called after it failed";
  }
}

TEST_F(PngTest, StreamRefusesBadSizesAndTheWrongNumberOfRows) {
  const TestCanvas canvas = MakeCanvas(5, 3, 1);
  PngStream stream;
  Collected out;
  for (uint32_t side : {0u, 65536u}) {
    SCOPED_TRACE("side " + std::to_string(side));
    EXPECT_FALSE(BeginPngStream(&stream, side, 3, canvas.palette, Collect, &out));
    EXPECT_FALSE(BeginPngStream(&stream, 5, side, canvas.palette, Collect, &out));
  }
  EXPECT_FALSE(BeginPngStream(&stream, 65535, 65535, canvas.palette, Collect, &out));
  EXPECT_FALSE(BeginPngStream(&stream, 5, 3, nullptr, Collect, &out));
  // A refused Begin must not have sent a head, or the sink would hold the start of a file that
  // never comes.
  EXPECT_EQ(out.pieces, 0u);

  uint32_t idat_length = 0;
  ASSERT_TRUE(BeginPngStream(&stream, 5, 3, canvas.palette, Collect, &out));
  EXPECT_TRUE(StreamPngRow(&stream, canvas.pixels.data()));
  EXPECT_TRUE(StreamPngRow(&stream, canvas.pixels.data()));
  EXPECT_FALSE(FinishPngStream(&stream, &idat_length)) << "finished with a row missing";

  // Starts over on the same struct after the failed Finish, with no AbandonPngStream between them.
  ASSERT_TRUE(BeginPngStream(&stream, 5, 3, canvas.palette, Collect, &out));
  for (int y = 0; y < 3; ++y) EXPECT_TRUE(StreamPngRow(&stream, canvas.pixels.data()));
  EXPECT_FALSE(StreamPngRow(&stream, canvas.pixels.data())) << "took a fourth row of three";
  // The refused fourth row must not spoil the stream: the three rows already taken are still a
  // complete picture.
  EXPECT_TRUE(FinishPngStream(&stream, &idat_length));
}

// The CRC continued over pieces is the CRC of the whole.
TEST_F(PngTest, ContinuedCrcEqualsTheWholeCrc) {
  std::mt19937 random(11);
  std::vector<uint8_t> bytes(1000);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  // The cuts lie around the sixteen-byte step and at both ends. Cut 0 continues from the CRC of
  // nothing, which is 0, and cut 1000 continues over no bytes and must keep the value.
  for (size_t cut : {0u, 1u, 15u, 16u, 17u, 500u, 999u, 1000u}) {
    EXPECT_EQ(ContinueCrc(ComputeCrc(bytes.data(), cut), bytes.data() + cut, bytes.size() - cut),
              crc32(0, bytes.data(), bytes.size()))
        << "cut at " << cut;
  }
}

// pngcheck, a third decoder, run on files in a temporary folder.
TEST_F(PngTest, PngcheckAcceptsEncodedFiles) {
  std::string folder = (std::filesystem::temp_directory_path() / "dravo_png_XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer,
  // and the template must end in them.
  ASSERT_NE(mkdtemp(&folder[0]), nullptr);
  TestCanvas start = MakeCanvas(600, 704, 255);
  TestCanvas odd = MakeCanvas(601, 37, 0xEE);
  for (uint32_t y = 0; y < odd.height; ++y)
    for (uint32_t x = 0; x < odd.width; ++x) PixelAt(odd, x, y) = static_cast<uint8_t>(x ^ y);
  const TestCanvas* canvases[] = {&start, &odd};
  int index = 0;
  for (const TestCanvas* canvas : canvases) {
    const std::string path = folder + "/_000" + std::to_string(index++) + ".PNG";
    SCOPED_TRACE(path);
    const std::vector<uint8_t> file = EncodeFile(*canvas);
    ASSERT_FALSE(file.empty());
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), out), file.size());
    // fclose writes out what is still buffered, so it is checked too before pngcheck opens the
    // file.
    ASSERT_EQ(std::fclose(out), 0);
    // The command goes through a shell, and the quotes keep the path one word. If pngcheck is not
    // installed the shell exits with 127, and the test fails.
    const int status = std::system(("pngcheck -q '" + path + "'").c_str());
    ASSERT_NE(status, -1);
    // WEXITSTATUS has a meaning only for a process that exited by itself, not for one ended by a
    // signal.
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "pngcheck refused " << path;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
