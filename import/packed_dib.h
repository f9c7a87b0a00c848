// The one reader of packed device-independent bitmaps, shared by the
// clipboard paste (one block: header, colour table, rows) and the plug-in
// import (a header block with the colour table, and a separate pixel block).
// Portable, no platform types. Nothing is read beyond the sizes given.
//
// Order of use: ReadDibHeader on the header (or whole) block; CheckDibRows on
// the pixel bytes; PrepareDibPicture (which makes the palette of a
// true-colour picture, before anything of the canvas is given up); then,
// with the canvas re-created at layout.width (or that width rounded up to a
// multiple of 4) × layout.height, CopyDibPicture; ReleaseDibPicture on every
// path. For a clipboard block the rows begin at layout.header_bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "canvas/colour_reduce.h"
#include "common/canvas_layout.h"

enum DibVerdict : uint8_t {
  DibUsable,
  DibUnusable,        // malformed, short, or a layout the canvas cannot take
  DibTooManyColours,  // 9 bits per pixel or more
  DibBadSize,         // a width or height of 0 or beyond kMaxCanvasSide
  DibNoMemory,        // the reduction of a true-colour picture found no memory
};

constexpr uint32_t kDibRgb = 0;        // BI_RGB: rows of packed pixels
constexpr uint32_t kDibRle8 = 1;       // BI_RLE8: run-length coded 8-bit pixels
constexpr uint32_t kDibRle4 = 2;       // BI_RLE4: run-length coded 4-bit pixels
constexpr uint32_t kDibBitfields = 3;  // BI_BITFIELDS: 16- or 32-bit pixels with masks

struct DibLayout {
  uint32_t width, height;       // picture size; height is |biHeight|
  bool top_down;                // biHeight was negative: the top row comes first
  uint16_t bits;                // 1, 4, 8, or true colour: 16, 24, 32
  uint32_t compression;         // kDibRgb, kDibRle8 (8 bits), kDibRle4 (4 bits) or
                                // kDibBitfields (16 and 32 bits)
  uint32_t colours;             // palette entries it gives: 1 to 2^bits; 0 for true colour
  const uint8_t* colour_table;  // inside the header block, after the header and masks
  size_t header_bytes;          // header, masks and the whole colour table
  // Red, green, blue and alpha masks of 16- and 32-bit pixels. BI_RGB: 5-5-5,
  // or 8-8-8 with alpha in the top byte (used only when some pixel has a
  // non-zero alpha byte).
  uint32_t masks[4];
};

// Reads the header of biSize 40, 52, 56, 108 or 124 bytes, the bit-field
// masks (after a 40-byte header, else inside it) and the colour table that
// follows. The table holds biClrUsed entries when that is set, else 2^bits
// (none for true colour); colours is the number of them the pixels can
// use, at most 2^bits, and a longer table is stepped over whole. Bit counts
// of 9 or more other than 16, 24 and 32 give DibTooManyColours as soon as
// the header is readable; layout is filled in only for DibUsable.
DibVerdict ReadDibHeader(const uint8_t* header, size_t size, DibLayout* layout);

// For a header that ReadDibHeader calls DibBadSize: whether it is so because
// a side (biWidth, |biHeight|) passes kMaxCanvasSide, rather than being 0 or
// a negative width.
bool DibSidesOverLimit(const uint8_t* header, size_t size);

// Whether pixel_bytes bytes hold the rows: for kDibRgb and kDibBitfields,
// height rows of PackedRowStride(width, bits) bytes; run-length data needs
// at least 2 bytes.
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

// A checked bitmap, ready to be drawn: for true colour the channel reading
// and the palette made for it.
struct DibPicture {
  DibLayout layout;
  const uint8_t* rows;
  size_t row_bytes;
  bool alpha;             // the alpha channel is used: pixels go over white
  uint8_t shift[4];       // of each mask's lowest bit
  uint8_t drop[4];        // bits beyond 8 that a channel loses
  uint8_t scale[4][256];  // channel value (after drop) to 0..255
  ColourReduction reduction;
};

// For true colour: reads the rows once or twice and makes the palette
// (DibNoMemory when it cannot). Nothing is written but *picture; rows must
// have passed CheckDibRows.
DibVerdict PrepareDibPicture(const DibLayout& layout, const uint8_t* rows, size_t row_bytes,
                             DibPicture* picture, const ReduceProgress* progress);

// The palette entries and the rows into the canvas, as CopyDibPalette and
// CopyDibRows do; true colour through the reduction, which sets all 256
// entries, its extra columns repeating the last pixel of each row.
void CopyDibPicture(DibPicture* picture, PaletteEntry palette[kPaletteEntries], uint8_t* dst,
                    uint32_t canvas_width, const ReduceProgress* progress);

void ReleaseDibPicture(DibPicture* picture);
