// The PNG encoder: the canvas as the byte image of an 8-bit palette PNG file,
// built in scratch memory (the WorkArea). Portable, no platform types; it
// knows nothing of files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/canvas_layout.h"

// The file image: signature, IHDR, PLTE and the IDAT length and type take
// the first 821 bytes; the IDAT CRC and the IEND chunk the last 16.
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
