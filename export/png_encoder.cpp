#include "export/png_encoder.h"

#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>

uint32_t g_crc_table[kCrcSlices][256];

// Offsets in the file image.
static const size_t kIhdrWidthOffset = 16;
static const size_t kIhdrHeightOffset = 20;
static const size_t kIhdrCrcOffset = 29;
static const size_t kPlteOffset = 33;
static const size_t kPlteDataOffset = 41;
static const size_t kPlteCrcOffset = 809;
static const size_t kIdatOffset = kPngIdatLengthOffset;

// Signature, IHDR length and type, and the IHDR tail at offsets 24 to 28:
// bit depth 8, colour type 3 (palette), deflate, filter method 0, no interlace.
static const uint8_t kHead[21] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,
    0x00, 0x00, 0x00, 0x0D, 'I',  'H',  'D',  'R',
    8,    3,    0,    0,    0};
static const uint8_t kPlteHead[8] = {0x00, 0x00, 0x03, 0x00, 'P', 'L', 'T', 'E'};
static const uint8_t kIdatType[4] = {'I', 'D', 'A', 'T'};
// Length 0, "IEND", and the CRC of "IEND", a constant.
static const uint8_t kIend[12] = {0x00, 0x00, 0x00, 0x00, 'I',  'E',
                                  'N',  'D',  0xAE, 0x42, 0x60, 0x82};

void BuildCrcTable() {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    g_crc_table[0][n] = c;
  }
  // Table k advances a byte's contribution by k further zero bytes.
  for (uint32_t n = 0; n < 256; ++n) {
    for (int k = 1; k < kCrcSlices; ++k) {
      const uint32_t c = g_crc_table[k - 1][n];
      g_crc_table[k][n] = (c >> 8) ^ g_crc_table[0][c & 0xFFu];
    }
  }
}

static uint32_t LoadLittleEndian(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

static_assert(kCrcSlices == 16, "ComputeCrc takes sixteen bytes per step");

uint32_t ComputeCrc(const uint8_t* bytes, size_t length) { return ContinueCrc(0, bytes, length); }

uint32_t ContinueCrc(uint32_t crc, const uint8_t* bytes, size_t length) {
  const uint32_t(*t)[256] = g_crc_table;
  uint32_t c = crc ^ 0xFFFFFFFFu;
  // Sixteen bytes per step; the same result as the byte loop below.
  for (; length >= 16; bytes += 16, length -= 16) {
    const uint32_t a = c ^ LoadLittleEndian(bytes);
    const uint32_t b = LoadLittleEndian(bytes + 4);
    const uint32_t d = LoadLittleEndian(bytes + 8);
    const uint32_t e = LoadLittleEndian(bytes + 12);
    c = t[15][a & 0xFFu] ^ t[14][(a >> 8) & 0xFFu] ^ t[13][(a >> 16) & 0xFFu] ^ t[12][a >> 24] ^
        t[11][b & 0xFFu] ^ t[10][(b >> 8) & 0xFFu] ^ t[9][(b >> 16) & 0xFFu] ^ t[8][b >> 24] ^
        t[7][d & 0xFFu] ^ t[6][(d >> 8) & 0xFFu] ^ t[5][(d >> 16) & 0xFFu] ^ t[4][d >> 24] ^
        t[3][e & 0xFFu] ^ t[2][(e >> 8) & 0xFFu] ^ t[1][(e >> 16) & 0xFFu] ^ t[0][e >> 24];
  }
  for (; length > 0; ++bytes, --length) c = t[0][(c ^ *bytes) & 0xFFu] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void StoreBigEndian(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

// True when the sides are allowed and zlib's bound on the compressed
// filtered image fits one IDAT chunk; gives the filtered size and the bound.
static bool FitsOneIdat(uint32_t width, uint32_t height, uint64_t* filtered_bytes,
                        uint64_t* bound_bytes) {
  if (width == 0 || width > kMaxCanvasSide || height == 0 || height > kMaxCanvasSide)
    return false;
  // Both sides are below 2^16, so these stay far inside 64 bits.
  const uint64_t filtered = (static_cast<uint64_t>(width) + 1) * height;
  if (filtered > kPngMaxChunkData) return false;
  // compressBound equals deflateBound at the default settings; a bound that
  // wrapped around in a 32-bit uLong comes out below its input.
  const uint64_t bound = compressBound(static_cast<uLong>(filtered));
  if (bound < filtered || bound > kPngMaxChunkData) return false;
  *filtered_bytes = filtered;
  *bound_bytes = bound;
  return true;
}

bool PlanPngWorkArea(uint32_t width, uint32_t height, PngWorkAreaPlan* plan) {
  uint64_t filtered = 0, bound = 0;
  if (!FitsOneIdat(width, height, &filtered, &bound)) return false;
  const uint64_t file_offset = (filtered + 4095) & ~static_cast<uint64_t>(4095);
  const uint64_t work = file_offset + kPngFixedBytes + bound;
  if (work > SIZE_MAX) return false;
  plan->filtered_bytes = static_cast<size_t>(filtered);
  plan->file_offset = static_cast<size_t>(file_offset);
  plan->work_bytes = static_cast<size_t>(work);
  return true;
}

// The 813 bytes before the IDAT length: signature, IHDR, PLTE.
static void WriteHead(uint8_t* file, uint32_t width, uint32_t height,
                      const PaletteEntry palette[kPaletteEntries]) {
  std::memcpy(file, kHead, 16);
  StoreBigEndian(file + kIhdrWidthOffset, width);
  StoreBigEndian(file + kIhdrHeightOffset, height);
  std::memcpy(file + 24, kHead + 16, 5);
  StoreBigEndian(file + kIhdrCrcOffset, ComputeCrc(file + 12, 17));
  std::memcpy(file + kPlteOffset, kPlteHead, sizeof kPlteHead);
  uint8_t* rgb = file + kPlteDataOffset;
  for (int i = 0; i < kPaletteEntries; ++i, rgb += 3) {  // BGR0 to RGB
    rgb[0] = palette[i].red;
    rgb[1] = palette[i].green;
    rgb[2] = palette[i].blue;
  }
  StoreBigEndian(file + kPlteCrcOffset, ComputeCrc(file + kPlteOffset + 4, 4 + 768));
}

// Picture rows top first (canvas rows from the last in memory), each the
// filter byte 0 and the first `width` bytes of the row; the stride's
// trailing bytes are not copied.
static void WriteFilteredRows(uint8_t* out, const uint8_t* pixels, uint32_t width,
                              uint32_t height) {
  const size_t stride = RowStride(width);
  const uint8_t* row = pixels + static_cast<size_t>(height - 1) * stride;
  for (uint32_t y = 0; y < height; ++y, row -= stride, out += width + 1) {
    out[0] = 0;
    std::memcpy(out + 1, row, width);
  }
}

// zlib is called here and nowhere else. Returns the compressed length, or 0.
static size_t Deflate(const uint8_t* in, size_t in_bytes, uint8_t* out, size_t out_bytes) {
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);  // zalloc, zfree, opaque null: defaults
  if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) return 0;
  stream.next_in = const_cast<Bytef*>(in);
  stream.avail_in = static_cast<uInt>(in_bytes);
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(out_bytes);
  const int result = deflate(&stream, Z_FINISH);
  const size_t produced = static_cast<size_t>(stream.next_out - out);
  deflateEnd(&stream);
  return result == Z_STREAM_END ? produced : 0;
}

size_t EncodePng(const uint8_t* pixels, uint32_t width, uint32_t height,
                 const PaletteEntry palette[kPaletteEntries], uint8_t* work,
                 size_t work_bytes) {
  PngWorkAreaPlan plan;
  if (pixels == nullptr || palette == nullptr || work == nullptr) return 0;
  if (!PlanPngWorkArea(width, height, &plan) || work_bytes < plan.work_bytes) return 0;

  uint8_t* file = work + plan.file_offset;
  WriteHead(file, width, height, palette);
  std::memcpy(file + kIdatOffset + 4, kIdatType, sizeof kIdatType);
  WriteFilteredRows(work, pixels, width, height);

  // All the space after the head, but never more than one chunk can hold
  // (the plan's bound is below that limit, so this never cuts it).
  uint64_t space = work_bytes - plan.file_offset - kPngFixedBytes;
  if (space > kPngMaxChunkData) space = kPngMaxChunkData;
  const size_t compressed = Deflate(work, plan.filtered_bytes, file + kPngIdatDataOffset,
                                    static_cast<size_t>(space));
  if (compressed == 0) return 0;  // a zlib stream is never empty

  StoreBigEndian(file + kIdatOffset, static_cast<uint32_t>(compressed));
  uint8_t* tail = file + kPngIdatDataOffset + compressed;
  StoreBigEndian(tail, ComputeCrc(file + kIdatOffset + 4, compressed + 4));
  std::memcpy(tail + 4, kIend, sizeof kIend);
  return kPngFixedBytes + compressed;
}

// ---- The stream --------------------------------------------------------
// The same file as EncodePng: zlib's output does not depend on how its
// input is divided between calls, so one IDAT chunk holds the same bytes;
// only its length is written last.

static z_stream* DeflaterOf(PngStream* stream) { return static_cast<z_stream*>(stream->deflater); }

static void ReleasePngStream(PngStream* stream) {
  if (stream->deflater != nullptr) {
    deflateEnd(DeflaterOf(stream));
    std::free(stream->deflater);
  }
  std::free(stream->input);
  std::free(stream->output);
  *stream = {};
}

// The compressed bytes in the output buffer to the sink; the buffer is
// empty again afterwards.
static bool HandOutCompressed(PngStream* stream) {
  z_stream* deflater = DeflaterOf(stream);
  const size_t produced = kPngStreamOutputBytes - deflater->avail_out;
  if (produced == 0) return true;
  stream->idat_bytes += produced;
  if (stream->idat_bytes > kPngMaxChunkData) return false;  // never within zlib's bound
  stream->idat_crc = ContinueCrc(stream->idat_crc, stream->output, produced);
  if (!stream->sink(stream->context, stream->output, produced)) return false;
  deflater->next_out = stream->output;
  deflater->avail_out = static_cast<uInt>(kPngStreamOutputBytes);
  return true;
}

// Compresses the waiting rows; with Z_FINISH also ends the zlib stream and
// hands out everything.
static bool CompressWaitingRows(PngStream* stream, int flush) {
  z_stream* deflater = DeflaterOf(stream);
  deflater->next_in = stream->input;
  deflater->avail_in = static_cast<uInt>(stream->input_used);
  stream->input_used = 0;
  for (;;) {
    if (deflater->avail_out == 0 && !HandOutCompressed(stream)) return false;
    if (flush == Z_NO_FLUSH && deflater->avail_in == 0) return true;
    const int result = deflate(deflater, flush);
    if (result == Z_STREAM_END) return HandOutCompressed(stream);
    if (result != Z_OK) return false;
  }
}

bool BeginPngStream(PngStream* stream, uint32_t width, uint32_t height,
                    const PaletteEntry palette[kPaletteEntries], PngSink sink, void* context) {
  *stream = {};
  uint64_t filtered = 0, bound = 0;
  if (palette == nullptr || sink == nullptr || !FitsOneIdat(width, height, &filtered, &bound))
    return false;
  const size_t row_bytes = static_cast<size_t>(width) + 1;
  const size_t rows_waiting =
      kPngStreamInputBytes / row_bytes > 0 ? kPngStreamInputBytes / row_bytes : 1;
  stream->sink = sink;
  stream->context = context;
  stream->width = width;
  stream->height = height;
  stream->input_bytes = rows_waiting * row_bytes;
  stream->input = static_cast<uint8_t*>(std::malloc(stream->input_bytes));
  stream->output = static_cast<uint8_t*>(std::malloc(kPngStreamOutputBytes));
  z_stream* deflater = static_cast<z_stream*>(std::calloc(1, sizeof(z_stream)));
  // zalloc, zfree, opaque null: the defaults.
  if (deflater != nullptr && deflateInit(deflater, Z_DEFAULT_COMPRESSION) != Z_OK) {
    std::free(deflater);
    deflater = nullptr;
  }
  stream->deflater = deflater;
  if (stream->input == nullptr || stream->output == nullptr || deflater == nullptr) {
    ReleasePngStream(stream);
    return false;
  }
  deflater->next_out = stream->output;
  deflater->avail_out = static_cast<uInt>(kPngStreamOutputBytes);

  uint8_t head[kPngIdatDataOffset];
  WriteHead(head, width, height, palette);
  StoreBigEndian(head + kIdatOffset, 0);  // the length, stored by the caller at the end
  std::memcpy(head + kIdatOffset + 4, kIdatType, sizeof kIdatType);
  stream->idat_crc = ComputeCrc(kIdatType, sizeof kIdatType);
  if (!sink(context, head, sizeof head)) {
    ReleasePngStream(stream);
    return false;
  }
  return true;
}

bool StreamPngRow(PngStream* stream, const uint8_t* row) {
  if (stream->deflater == nullptr || stream->rows_taken >= stream->height) return false;
  const size_t row_bytes = static_cast<size_t>(stream->width) + 1;
  if (stream->input_bytes - stream->input_used < row_bytes &&
      !CompressWaitingRows(stream, Z_NO_FLUSH)) {
    return false;
  }
  uint8_t* at = stream->input + stream->input_used;
  at[0] = 0;  // filter type None
  std::memcpy(at + 1, row, stream->width);
  stream->input_used += row_bytes;
  ++stream->rows_taken;
  return true;
}

bool FinishPngStream(PngStream* stream, uint32_t* idat_length) {
  bool done = stream->deflater != nullptr && stream->rows_taken == stream->height &&
              CompressWaitingRows(stream, Z_FINISH);
  if (done) {
    uint8_t tail[4 + sizeof kIend];
    StoreBigEndian(tail, stream->idat_crc);
    std::memcpy(tail + 4, kIend, sizeof kIend);
    done = stream->sink(stream->context, tail, sizeof tail);
    *idat_length = static_cast<uint32_t>(stream->idat_bytes);
  }
  ReleasePngStream(stream);
  return done;
}

void AbandonPngStream(PngStream* stream) { ReleasePngStream(stream); }
