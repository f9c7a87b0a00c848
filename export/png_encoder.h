// The PNG encoder: the canvas as the byte image of an 8-bit palette PNG file.
// Two forms: EncodePng builds the whole image in scratch memory at once;
// the stream (BeginPngStream ...) takes rows one at a time and hands the
// file's bytes out in pieces as they are compressed, so that no block of
// the canvas's size is ever needed. Both write the same bytes. Portable, no
// platform types; it knows nothing of files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/canvas_layout.h"

// The file image: signature, IHDR, PLTE and the IDAT length and type take
// the first 821 bytes; the IDAT CRC and the IEND chunk the last 16.
constexpr size_t kPngIdatLengthOffset = 813;
constexpr size_t kPngIdatDataOffset = 821;
constexpr size_t kPngFixedBytes = 837;  // file length = 837 + compressed bytes
// A chunk's data is at most 2^31 - 1 bytes (a limit of the PNG format).
constexpr uint64_t kPngMaxChunkData = 0x7FFFFFFF;

// CRC-32 of the PNG format: table 0 is the classic byte table; tables
// 1 to 15 extend it so that the routine takes sixteen bytes per step
// (slicing by 16; the CRC of a 4 MiB IDAT was 2.5% of its encoding with
// eight). Filled by BuildCrcTable at start-up, read-only afterwards.
constexpr int kCrcSlices = 16;
extern uint32_t g_crc_table[kCrcSlices][256];

void BuildCrcTable();
// CRC-32 of `length` bytes; needs BuildCrcTable first.
uint32_t ComputeCrc(const uint8_t* bytes, size_t length);
// The CRC of bytes that follow those whose CRC is `crc` (0 before any):
// ContinueCrc(ComputeCrc(a), b) is the CRC of a followed by b.
uint32_t ContinueCrc(uint32_t crc, const uint8_t* bytes, size_t length);
// Four bytes, most significant first.
void StoreBigEndian(uint8_t* at, uint32_t value);

// Scratch layout of one encoding, offsets from the WorkArea base:
// [0, filtered_bytes) the filtered image, the input of the compression;
// [file_offset, work_bytes) the file image, 837 bytes plus zlib's bound on
// the compressed size of the filtered image.
struct PngWorkAreaPlan {
  size_t filtered_bytes;  // F = (width + 1) x height
  size_t file_offset;     // R = F rounded up to a multiple of 4096
  size_t work_bytes;      // R + 837 + compressBound(F)
};

// False when a side is 0 or above kMaxCanvasSide, when the compressed data
// could exceed one IDAT chunk, or when work_bytes cannot be addressed in a
// size_t; *plan is then left as it was.
bool PlanPngWorkArea(uint32_t width, uint32_t height, PngWorkAreaPlan* plan);

// Encodes the canvas (bottom-up rows of RowStride(width) bytes, one palette
// index per byte) into `work`, which holds at least the planned work_bytes.
// Returns the length of the file image, which starts at the plan's
// file_offset, or 0 on failure (bad size, too little work space, zlib
// failure). Writes nowhere but `work`; the pixels and palette are only read.
size_t EncodePng(const uint8_t* pixels, uint32_t width, uint32_t height,
                 const PaletteEntry palette[kPaletteEntries], uint8_t* work,
                 size_t work_bytes);

// ---- The stream --------------------------------------------------------

// Takes the next piece of the file, in order; false stops the encoding (a
// full disk, say). The piece is valid only during the call.
typedef bool (*PngSink)(void* context, const uint8_t* bytes, size_t length);

// Sizes of the stream's own buffers: the rows waiting for the compressor
// (at least one row) and the compressor's output, handed to the sink
// whenever it fills.
constexpr size_t kPngStreamInputBytes = 256 * 1024;
constexpr size_t kPngStreamOutputBytes = 1024 * 1024;

struct PngStream {
  void* deflater;  // zlib's stream record, the stream's own
  PngSink sink;
  void* context;
  uint32_t width, height;
  uint32_t rows_taken;
  uint8_t* input;  // filtered rows not yet compressed
  size_t input_bytes, input_used;
  uint8_t* output;      // kPngStreamOutputBytes
  uint32_t idat_crc;    // of "IDAT" and the data handed out so far
  uint64_t idat_bytes;  // compressed bytes handed out so far
};

// Starts a file of width x height with `palette` (checked as
// PlanPngWorkArea checks sizes) and hands the sink the first 821 bytes:
// signature, IHDR, PLTE and the IDAT's length and type. The length is 0
// there, since it is known only at the end: FinishPngStream gives it, and
// the caller stores it at kPngIdatLengthOffset (four bytes, StoreBigEndian).
// False, with nothing held, on a bad size, no memory or a sink failure;
// otherwise end it with FinishPngStream or AbandonPngStream.
bool BeginPngStream(PngStream* stream, uint32_t width, uint32_t height,
                    const PaletteEntry palette[kPaletteEntries], PngSink sink, void* context);
// The next picture row, top first: its first `width` bytes are read.
// False when the sink failed or every row was given already.
bool StreamPngRow(PngStream* stream, const uint8_t* row);
// After the last row: compresses what is left, hands out the rest of the
// IDAT, its CRC and the IEND chunk, and releases the stream. True, with the
// IDAT's length in *idat_length, when every row was given and every piece
// taken; the file is then kPngFixedBytes + *idat_length bytes long.
bool FinishPngStream(PngStream* stream, uint32_t* idat_length);
// Releases a stream that will not be finished.
void AbandonPngStream(PngStream* stream);
