// The PNG decoder: chunk walk with CRC and order checks, streaming inflate
// of the IDAT data through a small window, unfiltering, Adam7 and the
// conversion to device-independent rows.
#include "plugins/ifpng/png_decode.h"

#include <zlib.h>

#include <cstring>

// ---------------------------------------------------------------- results

const char* PngResultName(PngResult result) {
  static const char* const kNames[] = {
      "ok",       "bad signature", "bad chunk", "bad order",
      "bad header", "too large",   "bad data",  "no memory",
  };
  if (result >= sizeof(kNames) / sizeof(kNames[0])) return "?";
  return kNames[result];
}

// ---------------------------------------------------------------- chunks

static const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
static const uint32_t kMaxChunkData = 0x7FFFFFFF;

static uint32_t LoadBigEndian(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
         static_cast<uint32_t>(at[2]) << 8 | at[3];
}

static constexpr uint32_t ChunkType(const char (&name)[5]) {
  return static_cast<uint32_t>(name[0]) << 24 | static_cast<uint32_t>(name[1]) << 16 |
         static_cast<uint32_t>(name[2]) << 8 | static_cast<uint32_t>(name[3]);
}

static constexpr uint32_t kIhdr = ChunkType("IHDR");
static constexpr uint32_t kPlte = ChunkType("PLTE");
static constexpr uint32_t kIdat = ChunkType("IDAT");
static constexpr uint32_t kIend = ChunkType("IEND");
static constexpr uint32_t kTrns = ChunkType("tRNS");

static bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct Chunk {
  uint32_t type;
  uint32_t length;
  uint64_t data;  // offset of the chunk's data
  uint64_t next;  // offset of the chunk that follows
};

// The chunk at `offset`: whole within the file, with a letter type. Its CRC
// is checked once, by the first walk (CheckCrc).
static PngResult ReadChunk(const PngSource& source, uint64_t offset, Chunk* chunk) {
  if (source.size - offset < 12) return kPngBadChunk;  // callers keep offset <= size
  const uint8_t* head = source.view(source.context, offset, 8);
  if (head == nullptr) return kPngBadChunk;
  const uint32_t length = LoadBigEndian(head);
  if (length > kMaxChunkData || length > source.size - offset - 12) return kPngBadChunk;
  const uint8_t* type = head + 4;
  for (int i = 0; i < 4; ++i) {
    if (!IsLetter(type[i])) return kPngBadChunk;
  }
  chunk->type = LoadBigEndian(type);
  chunk->length = length;
  chunk->data = offset + 8;
  chunk->next = offset + 12 + length;
  return kPngOk;
}

// The CRC covers the type and the data, read piece by piece.
static bool CheckCrc(const PngSource& source, const Chunk& chunk) {
  uLong crc = crc32(0L, Z_NULL, 0);
  uint64_t at = chunk.data - 4;
  uint64_t left = uint64_t{chunk.length} + 4;
  while (left > 0) {
    const size_t piece = left < kPngViewBytes ? static_cast<size_t>(left) : kPngViewBytes;
    const uint8_t* bytes = source.view(source.context, at, piece);
    if (bytes == nullptr) return false;
    crc = crc32(crc, bytes, static_cast<uInt>(piece));
    at += piece;
    left -= piece;
  }
  const uint8_t* stored = source.view(source.context, at, 4);
  return stored != nullptr && crc == LoadBigEndian(stored);
}

// The data of a small chunk (at most kPngViewBytes), copied to `out`.
static bool CopyChunkData(const PngSource& source, const Chunk& chunk, uint8_t* out) {
  if (chunk.length == 0) return true;
  const uint8_t* bytes = source.view(source.context, chunk.data, chunk.length);
  if (bytes == nullptr) return false;
  memcpy(out, bytes, chunk.length);
  return true;
}

struct PngHeader {
  uint32_t width;
  uint32_t height;
  uint8_t depth;
  uint8_t colour_type;
  uint8_t interlace;
};

// What the first walk over the chunks found.
struct ChunkScan {
  PngHeader header;
  const uint8_t* palette;  // PLTE data (in palette_data), or null
  uint32_t palette_entries;
  // tRNS data (in transparency_data) when it is of the kind and length the
  // colour type allows and comes before the image data (and after PLTE);
  // else null.
  const uint8_t* transparency;
  uint32_t transparency_bytes;
  uint64_t first_idat;  // offset of the first IDAT chunk
  uint64_t idat_bytes;  // sum of all IDAT lengths
  uint8_t palette_data[3 * 256];
  uint8_t transparency_data[256];
};

static bool DepthAllowed(uint8_t colour_type, uint8_t depth) {
  switch (colour_type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2: case 4: case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

static PngResult ReadHeader(const PngSource& source, const Chunk& chunk, PngHeader* header) {
  if (chunk.length != 13) return kPngBadHeader;
  const uint8_t* d = source.view(source.context, chunk.data, 13);
  if (d == nullptr) return kPngBadChunk;
  header->width = LoadBigEndian(d);
  header->height = LoadBigEndian(d + 4);
  header->depth = d[8];
  header->colour_type = d[9];
  header->interlace = d[12];
  if (header->width == 0 || header->height == 0) return kPngBadHeader;
  if (header->width > kMaxChunkData || header->height > kMaxChunkData) return kPngBadHeader;
  if (!DepthAllowed(header->colour_type, header->depth)) return kPngBadHeader;
  if (d[10] != 0 || d[11] != 0 || header->interlace > 1) return kPngBadHeader;
  if (header->width > kPngMaxSide || header->height > kPngMaxSide) return kPngTooLarge;
  return kPngOk;
}

// tRNS: alphas of the first palette entries (at most as many as PLTE has),
// or the one transparent grey (2 bytes) or colour (6 bytes). One that is out
// of place, of the wrong length, a second one or one for a colour type with
// alpha is ignored, as other readers do: the picture is still good.
static bool TakeTransparency(const PngSource& source, const Chunk& chunk, bool have_idat,
                             ChunkScan* scan) {
  if (have_idat || scan->transparency != nullptr) return true;
  bool fits = false;
  switch (scan->header.colour_type) {
    case 0: fits = chunk.length == 2; break;
    case 2: fits = chunk.length == 6; break;
    case 3: fits = scan->palette != nullptr && chunk.length <= scan->palette_entries; break;
    default: break;
  }
  if (!fits) return true;
  if (!CopyChunkData(source, chunk, scan->transparency_data)) return false;
  scan->transparency = scan->transparency_data;
  scan->transparency_bytes = chunk.length;
  return true;
}

// One walk over every chunk up to IEND: CRCs, order, IHDR and PLTE fields.
// Ancillary chunks are skipped; bytes after IEND are not looked at.
static PngResult ScanChunks(const PngSource& source, ChunkScan* scan) {
  const uint8_t* signature =
      source.size < sizeof(kSignature) ? nullptr : source.view(source.context, 0, sizeof(kSignature));
  if (signature == nullptr || memcmp(signature, kSignature, sizeof(kSignature)) != 0) {
    return kPngBadSignature;
  }
  memset(scan, 0, sizeof(*scan));
  bool have_header = false, have_idat = false, idat_ended = false;
  uint64_t offset = sizeof(kSignature);
  for (;;) {
    Chunk chunk;
    const PngResult read = ReadChunk(source, offset, &chunk);
    if (read != kPngOk) return read;
    if (!CheckCrc(source, chunk)) return kPngBadChunk;
    if (!have_header) {
      if (chunk.type != kIhdr) return kPngBadOrder;
      const PngResult header = ReadHeader(source, chunk, &scan->header);
      if (header != kPngOk) return header;
      have_header = true;
    } else if (chunk.type == kIdat) {
      if (idat_ended) return kPngBadOrder;
      if (scan->header.colour_type == 3 && scan->palette == nullptr) return kPngBadOrder;
      if (!have_idat) scan->first_idat = offset;
      have_idat = true;
      scan->idat_bytes += chunk.length;
    } else {
      if (have_idat) idat_ended = true;
      if (chunk.type == kIend) {
        if (!have_idat) return kPngBadOrder;
        if (chunk.length != 0) return kPngBadChunk;
        return kPngOk;
      }
      if (chunk.type == kPlte) {
        if (scan->palette != nullptr || have_idat) return kPngBadOrder;
        const uint8_t colour_type = scan->header.colour_type;
        if (colour_type == 0 || colour_type == 4) return kPngBadHeader;
        if (chunk.length == 0 || chunk.length % 3 != 0 || chunk.length > 3 * 256) {
          return kPngBadHeader;
        }
        if (!CopyChunkData(source, chunk, scan->palette_data)) return kPngBadChunk;
        scan->palette = scan->palette_data;
        scan->palette_entries = chunk.length / 3;
      } else if (chunk.type == kTrns) {
        if (!TakeTransparency(source, chunk, have_idat, scan)) return kPngBadChunk;
      } else if ((chunk.type & 0x20000000) == 0) {
        return kPngBadOrder;  // a critical chunk this decoder does not know, or a second IHDR
      }
    }
    offset = chunk.next;
  }
}

// ---------------------------------------------------------------- layout

// One pass of the image data: the whole image when not interlaced, one of
// Adam7's seven otherwise.
struct Pass {
  uint32_t x0, y0, dx, dy;
  uint32_t width, height;  // pixels of the pass; a pass may be empty
  size_t row_bytes;        // without the filter byte
};

static const uint8_t kAdam7[7][4] = {
    {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2},
};

static int ChannelCount(uint8_t colour_type) {
  switch (colour_type) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

static uint32_t OutputBits(const PngHeader& header) {
  if (header.colour_type == 3 || (header.colour_type == 0 && header.depth <= 8)) {
    return header.depth == 2 ? 4 : header.depth;
  }
  return 24;
}

struct Layout {
  Pass passes[7];
  int pass_count;
  uint32_t pixel_bits;   // bits of one PNG pixel
  size_t filter_step;    // bytes from a byte to the one of the pixel before, at least 1
  size_t max_row_bytes;  // the longest row of any pass, filter byte included
  size_t inflated_bytes; // all rows of all passes with their filter bytes
  uint32_t out_bits;
  size_t stride;
  size_t pixel_bytes;
};

// Sizes in 64 bits: with sides of at most 65535 and 64 bits per pixel no
// product or sum below can overflow, and the pixel count is checked against
// its limit before any is narrowed to size_t.
static PngResult PlanLayout(const PngHeader& header, uint64_t idat_bytes, Layout* layout) {
  memset(layout, 0, sizeof(*layout));
  layout->pixel_bits = header.depth * ChannelCount(header.colour_type);
  layout->filter_step = layout->pixel_bits < 8 ? 1 : layout->pixel_bits / 8;
  layout->pass_count = header.interlace ? 7 : 1;
  uint64_t inflated = 0, max_row = 0;
  for (int p = 0; p < layout->pass_count; ++p) {
    Pass& pass = layout->passes[p];
    if (header.interlace) {
      pass.x0 = kAdam7[p][0], pass.y0 = kAdam7[p][1], pass.dx = kAdam7[p][2], pass.dy = kAdam7[p][3];
    } else {
      pass.x0 = 0, pass.y0 = 0, pass.dx = 1, pass.dy = 1;
    }
    pass.width = header.width > pass.x0 ? (header.width - pass.x0 + pass.dx - 1) / pass.dx : 0;
    pass.height = header.height > pass.y0 ? (header.height - pass.y0 + pass.dy - 1) / pass.dy : 0;
    if (pass.width == 0 || pass.height == 0) {
      pass.width = pass.height = 0;
      continue;
    }
    const uint64_t row_bytes = (uint64_t{pass.width} * layout->pixel_bits + 7) / 8;
    pass.row_bytes = static_cast<size_t>(row_bytes);
    inflated += (row_bytes + 1) * pass.height;
    if (row_bytes + 1 > max_row) max_row = row_bytes + 1;
  }
  layout->out_bits = OutputBits(header);
  const uint64_t stride = (uint64_t{header.width} * layout->out_bits + 31) / 32 * 4;
  const uint64_t pixel_bytes = stride * header.height;
  // The rows stream through a small window, so only the picture handed over
  // is held whole: at most 3 x 2^28 bytes plus the rows' padding, and a little
  // over 2^31 inflated bytes (8 bytes a pixel, the filter bytes), which a
  // size_t of 32 bits holds.
  if (uint64_t{header.width} * header.height > kPngMaxPixels) return kPngTooLarge;
  // Deflate gives at most 1032 bytes for one byte of input: a file whose
  // IDAT data cannot hold the image is refused before anything is allocated.
  if (inflated / 1032 > idat_bytes) return kPngBadData;
  layout->inflated_bytes = static_cast<size_t>(inflated);
  layout->max_row_bytes = static_cast<size_t>(max_row);
  layout->stride = static_cast<size_t>(stride);
  layout->pixel_bytes = static_cast<size_t>(pixel_bytes);
  return kPngOk;
}

// ---------------------------------------------------------------- filters

static inline uint8_t Paeth(int a, int b, int c) {
  const int pa = b > c ? b - c : c - b;  // |p - a| with p = a + b - c
  const int pb = a > c ? a - c : c - a;  // |p - b|
  const int pc = a + b - c - c;           // p - c
  const int pc_abs = pc < 0 ? -pc : pc;
  // & rather than &&: no branch, which noisy pictures would mispredict.
  const int b_or_c = pb <= pc_abs ? b : c;
  return static_cast<uint8_t>(((pa <= pb) & (pa <= pc_abs)) ? a : b_or_c);
}

// The filters, for each pixel size, with the pixel to the left held in
// registers: a loop that reads back the byte it has just stored waits on
// that store every time. The loops over the bytes of one pixel are unrolled
// so that their arrays become registers. `n` is at least kStep and, for
// kStep above 1, a multiple of it (such rows hold whole bytes per pixel).
#if defined(__clang__)
#define UNROLL_PIXEL _Pragma("clang loop unroll(full)")
#elif defined(__GNUC__)
#define UNROLL_PIXEL _Pragma("GCC unroll 8")
#else
#define UNROLL_PIXEL
#endif

template <size_t kStep>
static void UndoSub(uint8_t* row, size_t n) {
  uint8_t a[kStep];
  UNROLL_PIXEL for (size_t k = 0; k < kStep; ++k) a[k] = row[k];
  for (size_t i = kStep; i < n; i += kStep) {
    UNROLL_PIXEL for (size_t k = 0; k < kStep; ++k) {
      row[i + k] = a[k] = static_cast<uint8_t>(a[k] + row[i + k]);
    }
  }
}

// Eight bytes at a time, one byte per lane: the low seven bits are added,
// and the top bit is their carry XOR both top bits, so no carry crosses a
// lane.
static void UndoUp(uint8_t* row, const uint8_t* prev, size_t n) {
  const uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh1 = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    memcpy(&x, row + i, 8);
    memcpy(&y, prev + i, 8);
    const uint64_t sum = ((x & kLow7) + (y & kLow7)) ^ ((x ^ y) & kHigh1);
    memcpy(row + i, &sum, 8);
  }
  for (; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
}

template <size_t kStep>
static void UndoAverage(uint8_t* row, const uint8_t* prev, size_t n) {
  uint8_t a[kStep];
  UNROLL_PIXEL for (size_t k = 0; k < kStep; ++k) {
    row[k] = a[k] = static_cast<uint8_t>(row[k] + (prev[k] >> 1));
  }
  for (size_t i = kStep; i < n; i += kStep) {
    UNROLL_PIXEL for (size_t k = 0; k < kStep; ++k) {
      row[i + k] = a[k] = static_cast<uint8_t>(row[i + k] + ((a[k] + prev[i + k]) >> 1));
    }
  }
}

// Average with the row above all zeros.
template <size_t kStep>
static void UndoAverageFirst(uint8_t* row, size_t n) {
  uint8_t a[kStep];
  UNROLL_PIXEL for (size_t k = 0; k < kStep; ++k) a[k] = row[k];
  for (size_t i = kStep; i < n; i += kStep) {
    UNROLL_PIXEL for (size_t k = 0; k < kStep; ++k) {
      row[i + k] = a[k] = static_cast<uint8_t>(row[i + k] + (a[k] >> 1));
    }
  }
}

template <size_t kStep>
static void UndoPaeth(uint8_t* row, const uint8_t* prev, size_t n) {
  uint8_t a[kStep], c[kStep];
  UNROLL_PIXEL for (size_t k = 0; k < kStep; ++k) {
    row[k] = a[k] = static_cast<uint8_t>(row[k] + prev[k]);  // Paeth of (0, b, 0) is b
    c[k] = prev[k];
  }
  for (size_t i = kStep; i < n; i += kStep) {
    UNROLL_PIXEL for (size_t k = 0; k < kStep; ++k) {
      const uint8_t b = prev[i + k];
      row[i + k] = a[k] = static_cast<uint8_t>(row[i + k] + Paeth(a[k], b, c[k]));
      c[k] = b;
    }
  }
}

// Undoes the filter of one row in place. `prev` is the row above, already
// unfiltered, or null for the first row of a pass (taken as all zeros).
template <size_t kStep>
static bool UnfilterRowStep(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t n) {
  switch (filter) {
    case 0:
      return true;
    case 1:
      UndoSub<kStep>(row, n);
      return true;
    case 2:
      if (prev != nullptr) UndoUp(row, prev, n);
      return true;
    case 3:
      if (prev != nullptr) {
        UndoAverage<kStep>(row, prev, n);
      } else {
        UndoAverageFirst<kStep>(row, n);
      }
      return true;
    case 4:  // with a zero row above, Paeth of (a, 0, 0) is a: Sub
      if (prev != nullptr) {
        UndoPaeth<kStep>(row, prev, n);
      } else {
        UndoSub<kStep>(row, n);
      }
      return true;
    default:
      return false;
  }
}

// `step`: bytes per pixel, 1 for pixels of less than a byte.
static bool UnfilterRow(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t n, size_t step) {
  switch (step) {
    case 1: return UnfilterRowStep<1>(filter, row, prev, n);
    case 2: return UnfilterRowStep<2>(filter, row, prev, n);
    case 3: return UnfilterRowStep<3>(filter, row, prev, n);
    case 4: return UnfilterRowStep<4>(filter, row, prev, n);
    case 6: return UnfilterRowStep<6>(filter, row, prev, n);
    case 8: return UnfilterRowStep<8>(filter, row, prev, n);
    default: return false;
  }
}

// ---------------------------------------------------------------- rows out

// 2-bit pixels to 4-bit ones: one PNG byte (four pixels) to two bytes,
// first pixel in the high bits as in both formats.
static uint16_t TwoToFour(uint8_t b) {
  uint16_t out = 0;
  for (int i = 0; i < 4; ++i) {
    const uint16_t pixel = (b >> (6 - 2 * i)) & 3;
    out = static_cast<uint16_t>(out | pixel << (12 - 4 * i));
  }
  return out;  // high byte first
}

// Clears the bits past `used_bits` of a row of `stride` bytes.
static void ClearRowTail(uint8_t* out, size_t used_bits, size_t stride) {
  size_t full = used_bits / 8;
  if (used_bits % 8 != 0) {
    out[full] = static_cast<uint8_t>(out[full] & (0xFF00 >> (used_bits % 8)));
    ++full;
  }
  memset(out + full, 0, stride - full);
}

// Where the red, green, blue and alpha samples of a PNG pixel are, for the
// kinds handed over as 24 bits (grey kinds have all three at the grey
// sample).
struct SampleOffsets {
  size_t pixel_bytes, red, green, blue, alpha;
  bool has_alpha;   // grey or true colour with alpha: put over white
  bool wide;        // 16-bit samples
  bool has_key;     // tRNS names one transparent colour: it becomes white
  uint32_t key[3];  // its red, green and blue samples (grey: all three)
};

static uint32_t LoadSample16(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) << 8 | at[1];
}

static SampleOffsets BgrOffsets(const ChunkScan& scan) {
  const PngHeader& header = scan.header;
  const size_t sample = header.depth / 8;
  const size_t pixel = sample * ChannelCount(header.colour_type);
  const bool wide = header.depth == 16;
  if (header.colour_type == 6) {
    return {pixel, 0, sample, 2 * sample, 3 * sample, true, wide, false, {}};
  }
  if (header.colour_type == 4) return {pixel, 0, 0, 0, sample, true, wide, false, {}};
  SampleOffsets at = {pixel, 0, 0, 0, 0, false, wide, false, {}};
  if (header.colour_type == 2) at.green = sample, at.blue = 2 * sample;
  if (scan.transparency != nullptr) {
    const uint8_t* t = scan.transparency;
    at.has_key = true;
    if (header.colour_type == 2) {
      at.key[0] = LoadSample16(t), at.key[1] = LoadSample16(t + 2), at.key[2] = LoadSample16(t + 4);
    } else {
      at.key[0] = at.key[1] = at.key[2] = LoadSample16(t);
    }
  }
  return at;
}

// Sample c over white at alpha a, rounded, in the samples' own precision;
// 16-bit results keep their high byte.
static uint8_t OverWhite8(uint32_t c, uint32_t a) {
  const uint32_t x = c * a + 255 * (255 - a) + 128;
  return static_cast<uint8_t>((x + (x >> 8)) >> 8);
}

static uint8_t OverWhite16(const uint8_t* c, const uint8_t* a) {
  const uint64_t fg = uint64_t{c[0]} << 8 | c[1], alpha = uint64_t{a[0]} << 8 | a[1];
  const uint64_t x = fg * alpha + 65535 * (65535 - alpha) + 32768;
  return static_cast<uint8_t>(((x + (x >> 16)) >> 16) >> 8);
}

// `count` PNG pixels to BGR triples `out_step` bytes apart.
static void ConvertToBgr(const uint8_t* in, size_t count, const SampleOffsets& at, uint8_t* out,
                         size_t out_step) {
  if (at.has_key) {
    // The key is compared with the samples at full precision (a key beyond
    // the depth's range matches nothing); a 16-bit sample keeps its high
    // byte, the first.
    for (size_t i = 0; i < count; ++i, in += at.pixel_bytes, out += out_step) {
      const uint8_t *r = in + at.red, *g = in + at.green, *b = in + at.blue;
      const bool keyed = at.wide ? LoadSample16(r) == at.key[0] && LoadSample16(g) == at.key[1] &&
                                       LoadSample16(b) == at.key[2]
                                 : r[0] == at.key[0] && g[0] == at.key[1] && b[0] == at.key[2];
      if (keyed) {
        out[0] = out[1] = out[2] = 255;
      } else {
        out[0] = b[0], out[1] = g[0], out[2] = r[0];
      }
    }
    return;
  }
  if (at.pixel_bytes == 3 && out_step == 3) {  // 8-bit RGB, plain rows: the common case
    for (size_t i = 0; i < count; ++i, in += 3, out += 3) {
      out[0] = in[2], out[1] = in[1], out[2] = in[0];
    }
    return;
  }
  if (at.has_alpha && at.wide) {
    for (size_t i = 0; i < count; ++i, in += at.pixel_bytes, out += out_step) {
      const uint8_t* a = in + at.alpha;
      out[0] = OverWhite16(in + at.blue, a), out[1] = OverWhite16(in + at.green, a);
      out[2] = OverWhite16(in + at.red, a);
    }
    return;
  }
  if (at.has_alpha) {
    for (size_t i = 0; i < count; ++i, in += at.pixel_bytes, out += out_step) {
      const uint8_t a = in[at.alpha];
      out[0] = OverWhite8(in[at.blue], a), out[1] = OverWhite8(in[at.green], a);
      out[2] = OverWhite8(in[at.red], a);
    }
    return;
  }
  for (size_t i = 0; i < count; ++i, in += at.pixel_bytes, out += out_step) {
    out[0] = in[at.blue], out[1] = in[at.green], out[2] = in[at.red];
  }
}

struct Output {
  const PngHeader* header;
  uint32_t bits;
  size_t stride;
  uint8_t* pixels;
  SampleOffsets samples;
  uint16_t two_to_four[256];
};

// One unfiltered row of a pass into the picture.
static void EmitRow(Output* out, const Pass& pass, uint32_t row, const uint8_t* data) {
  const PngHeader& header = *out->header;
  const uint32_t y = pass.y0 + row * pass.dy;
  uint8_t* line = out->pixels + (header.height - 1 - y) * out->stride;
  if (out->bits == 24) {
    ConvertToBgr(data, pass.width, out->samples, line + 3 * size_t{pass.x0}, 3 * size_t{pass.dx});
    if (!header.interlace) ClearRowTail(line, 24 * size_t{header.width}, out->stride);
    return;
  }
  const uint32_t depth = header.depth;
  if (!header.interlace) {
    if (depth == 2) {
      // 2 x ceil(width / 4) bytes, never more than the stride, 4 x ceil(width / 8).
      for (size_t i = 0; i < pass.row_bytes; ++i) {
        const uint16_t two = out->two_to_four[data[i]];
        line[2 * i] = static_cast<uint8_t>(two >> 8), line[2 * i + 1] = static_cast<uint8_t>(two);
      }
    } else {
      memcpy(line, data, pass.row_bytes);
    }
    ClearRowTail(line, size_t{out->bits} * header.width, out->stride);
    return;
  }
  // Interlaced: pixels scattered into a picture that starts all zeros.
  const uint32_t mask = (1u << depth) - 1;
  for (uint32_t i = 0; i < pass.width; ++i) {
    const size_t bit = size_t{i} * depth;
    const uint32_t value = depth == 8 ? data[i] : (data[bit / 8] >> (8 - depth - bit % 8)) & mask;
    const size_t x = pass.x0 + size_t{i} * pass.dx;
    if (out->bits == 8) {
      line[x] = static_cast<uint8_t>(value);
    } else {
      const size_t out_bit = x * out->bits;
      line[out_bit / 8] = static_cast<uint8_t>(line[out_bit / 8] | value << (8 - out->bits - out_bit % 8));
    }
  }
}

// ---------------------------------------------------------------- inflate

static voidpf ZlibAllocate(voidpf opaque, uInt items, uInt size) {
  if (size != 0 && items > SIZE_MAX / size) return Z_NULL;
  const PngAllocator* allocator = static_cast<const PngAllocator*>(opaque);
  return allocator->allocate(allocator->context, size_t{items} * size);
}

static void ZlibRelease(voidpf opaque, voidpf block) {
  const PngAllocator* allocator = static_cast<const PngAllocator*>(opaque);
  allocator->release(allocator->context, block);
}

// Rows still to come: the pass and the row in it.
struct RowCursor {
  int pass;
  uint32_t row;
};

static void SkipEmptyPasses(const Layout& layout, RowCursor* at) {
  while (at->pass < layout.pass_count && layout.passes[at->pass].height == 0) ++at->pass;
}

// The inflated data goes through a window that holds the row above, the row
// being filled and room for one more slice of inflate's output, so it stays
// in cache and a large image needs no second buffer of its size.
static const size_t kSlice = 128 * 1024;

struct Inflation {
  z_stream z;
  uint8_t* window;
  size_t capacity;
  size_t fill;      // bytes of the window written by inflate
  size_t start;     // offset of the first row not yet unfiltered
  size_t produced;  // bytes inflate gave in all
  RowCursor at;
};

// Unfilters and emits every complete row in the window.
static PngResult TakeRows(const Layout& layout, Inflation* inf, Output* out) {
  while (inf->at.pass < layout.pass_count) {
    const Pass& pass = layout.passes[inf->at.pass];
    const size_t line_bytes = pass.row_bytes + 1;
    if (inf->fill - inf->start < line_bytes) return kPngOk;
    uint8_t* line = inf->window + inf->start;
    const uint8_t* prev = inf->at.row == 0 ? nullptr : line + 1 - line_bytes;
    if (!UnfilterRow(line[0], line + 1, prev, pass.row_bytes, layout.filter_step)) return kPngBadData;
    EmitRow(out, pass, inf->at.row, line + 1);
    inf->start += line_bytes;
    if (++inf->at.row == pass.height) {
      ++inf->at.pass, inf->at.row = 0;
      SkipEmptyPasses(layout, &inf->at);
    }
  }
  return kPngOk;
}

// Moves the row above (when the next row needs it) and the part of the next
// row already inflated to the front of the window.
static void CompactWindow(const Layout& layout, Inflation* inf) {
  size_t keep = inf->start;
  if (inf->at.pass < layout.pass_count && inf->at.row > 0) {
    keep -= layout.passes[inf->at.pass].row_bytes + 1;
  }
  memmove(inf->window, inf->window + keep, inf->fill - keep);
  inf->fill -= keep;
  inf->start -= keep;
}

// Where inflate's input stands in the run of IDAT chunks.
struct IdatInput {
  uint64_t next_chunk;  // offset of the chunk after the current one
  uint64_t at;          // offset of the current chunk's next byte
  uint32_t left;        // bytes of the current chunk not yet given to inflate
};

// The next piece of IDAT data as inflate's input; false when the IDAT run
// has ended. The chunks were checked by ScanChunks.
static bool FeedInflate(const PngSource& source, IdatInput* in, z_stream* z) {
  while (in->left == 0) {
    Chunk chunk;
    if (ReadChunk(source, in->next_chunk, &chunk) != kPngOk || chunk.type != kIdat) return false;
    in->next_chunk = chunk.next;
    in->at = chunk.data;
    in->left = chunk.length;
  }
  const size_t piece = in->left < kPngViewBytes ? in->left : kPngViewBytes;
  const uint8_t* bytes = source.view(source.context, in->at, piece);
  if (bytes == nullptr) return false;
  z->next_in = const_cast<Bytef*>(bytes);
  z->avail_in = static_cast<uInt>(piece);
  in->at += piece;
  in->left -= static_cast<uint32_t>(piece);
  return true;
}

static PngResult InflateImage(const PngSource& source, const ChunkScan& scan, const Layout& layout, const PngAllocator* allocator,
                              Output* out) {
  Inflation inf;
  memset(&inf, 0, sizeof(inf));
  // Two rows and a slice, plus one byte so that a stream longer than the
  // image shows itself; never more than the whole data needs.
  inf.capacity = 2 * layout.max_row_bytes + kSlice;
  if (inf.capacity > layout.inflated_bytes) inf.capacity = layout.inflated_bytes;
  inf.capacity += 1;
  inf.window = static_cast<uint8_t*>(allocator->allocate(allocator->context, inf.capacity));
  if (inf.window == nullptr) return kPngNoMemory;
  inf.z.zalloc = ZlibAllocate;
  inf.z.zfree = ZlibRelease;
  inf.z.opaque = const_cast<PngAllocator*>(allocator);
  if (inflateInit(&inf.z) != Z_OK) {
    allocator->release(allocator->context, inf.window);
    return kPngNoMemory;
  }
  SkipEmptyPasses(layout, &inf.at);
  IdatInput input = {scan.first_idat, 0, 0};
  PngResult result = kPngOk;
  bool ended = false;
  while (result == kPngOk && !ended) {
    if (inf.z.avail_in == 0 && !FeedInflate(source, &input, &inf.z)) {
      result = kPngBadData;  // the data ends before the stream does
      break;
    }
    const bool row_blocked = inf.at.pass < layout.pass_count &&
        inf.start + layout.passes[inf.at.pass].row_bytes + 1 > inf.capacity;
    if (inf.fill == inf.capacity || row_blocked) CompactWindow(layout, &inf);
    size_t room = inf.capacity - inf.fill;
    const size_t wanted = layout.inflated_bytes + 1 - inf.produced;
    if (room > wanted) room = wanted;
    if (room > kSlice) room = kSlice;
    inf.z.next_out = inf.window + inf.fill;
    inf.z.avail_out = static_cast<uInt>(room);
    const int status = inflate(&inf.z, Z_NO_FLUSH);
    const size_t given = room - inf.z.avail_out;
    inf.fill += given;
    inf.produced += given;
    if (status == Z_STREAM_END) {
      ended = true;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      result = status == Z_MEM_ERROR ? kPngNoMemory : kPngBadData;
      break;
    }
    if (inf.produced > layout.inflated_bytes) {
      result = kPngBadData;  // more bytes than the image needs
      break;
    }
    result = TakeRows(layout, &inf, out);
  }
  if (result == kPngOk && inf.produced != layout.inflated_bytes) result = kPngBadData;
  // Nothing may follow the end of the stream, in its chunk or in later IDATs.
  if (result == kPngOk &&
      (inf.z.avail_in != 0 || input.left != 0 || FeedInflate(source, &input, &inf.z))) {
    result = kPngBadData;
  }
  inflateEnd(&inf.z);
  allocator->release(allocator->context, inf.window);
  return result;
}

// ---------------------------------------------------------------- colours

static void FillColours(const ChunkScan& scan, uint32_t out_bits, PngPicture* picture) {
  memset(picture->colours, 0, sizeof(picture->colours));
  if (out_bits == 24) {
    picture->colour_count = 0;
    return;
  }
  picture->colour_count = 1u << out_bits;
  const PngHeader& header = scan.header;
  uint8_t* entry = picture->colours;
  if (header.colour_type == 3) {
    uint32_t entries = scan.palette_entries;
    if (entries > picture->colour_count) entries = picture->colour_count;
    for (uint32_t i = 0; i < entries; ++i, entry += 4) {
      const uint8_t* rgb = scan.palette + 3 * i;
      // Entries with an alpha in tRNS are put over white; the rest are opaque.
      const uint32_t alpha = i < scan.transparency_bytes ? scan.transparency[i] : 255;
      entry[0] = OverWhite8(rgb[2], alpha), entry[1] = OverWhite8(rgb[1], alpha);
      entry[2] = OverWhite8(rgb[0], alpha);
    }
    return;
  }
  const uint32_t greys = 1u << header.depth;
  for (uint32_t i = 0; i < greys; ++i, entry += 4) {
    const uint8_t grey = static_cast<uint8_t>(i * 255 / (greys - 1));
    entry[0] = entry[1] = entry[2] = grey;
  }
  // The transparent grey of tRNS, when the depth can hold it, shows white.
  if (scan.transparency != nullptr) {
    const uint32_t key = LoadSample16(scan.transparency);
    if (key < greys) memset(picture->colours + 4 * key, 255, 3);
  }
}

// ---------------------------------------------------------------- decode

// The whole file in memory as a source.
struct MemoryFile {
  const uint8_t* bytes;
};

static const uint8_t* ViewMemory(void* context, uint64_t offset, size_t) {
  return static_cast<const MemoryFile*>(context)->bytes + offset;  // callers stay inside
}

PngResult DecodePng(const uint8_t* file, size_t file_bytes, const PngAllocator* allocator,
                    PngPicture* picture) {
  MemoryFile memory = {file};
  const PngSource source = {ViewMemory, &memory, file_bytes};
  return DecodePngSource(&source, allocator, picture);
}

PngResult DecodePngSource(const PngSource* source, const PngAllocator* allocator,
                          PngPicture* picture) {
  ChunkScan scan;
  PngResult result = ScanChunks(*source, &scan);
  if (result != kPngOk) return result;
  Layout layout;
  result = PlanLayout(scan.header, scan.idat_bytes, &layout);
  if (result != kPngOk) return result;

  Output out;
  out.header = &scan.header;
  out.bits = layout.out_bits;
  out.stride = layout.stride;
  out.samples = BgrOffsets(scan);
  if (scan.header.depth == 2) {
    for (int b = 0; b < 256; ++b) out.two_to_four[b] = TwoToFour(static_cast<uint8_t>(b));
  }
  out.pixels = static_cast<uint8_t*>(allocator->allocate(allocator->context, layout.pixel_bytes));
  if (out.pixels == nullptr) return kPngNoMemory;
  // Interlaced passes fill the rows bit by bit and pixel by pixel.
  if (scan.header.interlace) memset(out.pixels, 0, layout.pixel_bytes);

  result = InflateImage(*source, scan, layout, allocator, &out);
  if (result != kPngOk) {
    allocator->release(allocator->context, out.pixels);
    return result;
  }
  picture->width = scan.header.width;
  picture->height = scan.header.height;
  picture->bits = layout.out_bits;
  FillColours(scan, layout.out_bits, picture);
  picture->stride = layout.stride;
  picture->pixel_bytes = layout.pixel_bytes;
  picture->pixels = out.pixels;
  return kPngOk;
}

void ReleasePngPicture(const PngAllocator* allocator, PngPicture* picture) {
  if (picture->pixels != nullptr) allocator->release(allocator->context, picture->pixels);
  picture->pixels = nullptr;
}
