// The one reader of packed device-independent bitmaps, shared by the
// clipboard paste (one block: header, colour table, rows) and the plug-in
// import (a header block with the colour table, and a separate pixel block).
// Portable, no platform types. Nothing is read beyond the sizes given.
//
// Order of use: ReadDibHeader on the header (or whole) block; CheckDibRows on
// the pixel bytes; then, with the canvas re-created at layout.width (or that
// width rounded up to a multiple of 4) × layout.height, CopyDibPalette and
// CopyDibRows. For a clipboard block the rows begin at layout.header_bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "canvas/canvas_layout.h"

enum DibVerdict : uint8_t {
  DibUsable,
  DibUnusable,        // malformed, short, or a layout the canvas cannot take
  DibTooManyColours,  // 9 bits per pixel or more
  DibBadSize,         // a width or height of 0 or beyond kMaxCanvasSide
};

constexpr uint32_t kDibRgb = 0;   // BI_RGB: rows of packed pixels
constexpr uint32_t kDibRle8 = 1;  // BI_RLE8: run-length coded 8-bit pixels
constexpr uint32_t kDibRle4 = 2;  // BI_RLE4: run-length coded 4-bit pixels

struct DibLayout {
  uint32_t width, height;       // picture size; height is |biHeight|
  bool top_down;                // biHeight was negative: the top row comes first
  uint16_t bits;                // 1, 4 or 8
  uint32_t compression;         // kDibRgb, kDibRle8 (8 bits) or kDibRle4 (4 bits)
  uint32_t colours;             // entries in the colour table, 1 to 2^bits
  const uint8_t* colour_table;  // inside the header block, at offset biSize
  size_t header_bytes;          // biSize + 4 × colours
};

// Reads the header of biSize 40, 108 or 124 bytes and the colour table that
// follows it. colours is biClrUsed when that is 1 to 2^bits, else 2^bits.
// A bit count of 9 or more gives DibTooManyColours as soon as the header is
// readable; layout is filled in only for DibUsable.
DibVerdict ReadDibHeader(const uint8_t* header, size_t size, DibLayout* layout);

// Whether pixel_bytes bytes hold the rows: for kDibRgb, height rows of
// PackedRowStride(width, bits) bytes; run-length data needs at least 2 bytes.
DibVerdict CheckDibRows(const DibLayout& layout, size_t pixel_bytes);

// Copies the colours entries of the colour table into palette entries 0 to
// colours - 1, with the reserved byte set to 0 as in every canvas palette;
// the other entries keep their values.
void CopyDibPalette(const DibLayout& layout, PaletteEntry palette[kPaletteEntries]);

// Fills the canvas dst (RowStride(canvas_width) × layout.height bytes, rows
// bottom-up) from row_bytes bytes of rows. canvas_width is the picture width
// or that width rounded up to a multiple of 4 (which passes kMaxCanvasSide
// for widths above 65532, so the import must check it before re-creating
// the canvas); the bytes of the extra columns come from what follows the
// last pixel of each source row. A canvas_width of another stride leaves dst
// untouched. Top-down rows are turned bottom-up; 1-bit and 4-bit rows are
// expanded to one index per byte. Rows that row_bytes does not hold in full
// are not written (CheckDibRows refuses such blocks first). Run-length data
// is decoded within its row_bytes and within the canvas: pixels it never
// sets are 0, runs and moves beyond the canvas are clipped, and the end of
// the data ends the picture.
void CopyDibRows(const DibLayout& layout, const uint8_t* rows, size_t row_bytes, uint8_t* dst,
                 uint32_t canvas_width);
