// Reduction of a true-colour picture to the 8-bit canvas: portable, no
// platform types. The palette always holds the pens' colours where the
// start-up palette has them (entry 0 black, 1 grey 0x78, 255 white), so
// that strokes on a reduced picture draw exactly those colours; the
// picture's own colours take entries 2 to 254. A picture of at most 253
// colours besides those three gets exactly its colours; any other a palette
// made for it (Ward's merging of the exact colours when there are at most
// 4096, else Wu's variance cut; then a few k-means passes, the three pens'
// entries held fixed), each pixel its nearest entry without dithering: the
// canvas holds line art, and dithering would sprinkle noise into it.
//
// Order of use: PlanColourReduction (reads the picture, allocates, builds
// the palette; the only step that can fail), then, once the canvas has been
// re-created, MapColourReduction (reads the picture again and writes the
// indices), then ReleaseColourReduction on every path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/canvas_layout.h"

// A picture as the reduction reads it, one row at a time: ReadRow writes
// picture row y (0 = top) as `width` opaque colours 0x00RRGGBB (alpha has
// been put over white by the reader).
struct TrueColourPicture {
  uint32_t width, height;
  void (*read_row)(const void* source, uint32_t y, uint32_t* rgb);
  const void* source;
};

// Called every few rows of a long conversion, so that the caller can show
// that it is busy; may be null.
//
// run_parts, when set, spreads the long loops over the machine's cores: it
// runs work(job, part) once for every part from 0 to parts - 1, each on any
// thread, and returns once all are done. The mapping then splits the rows
// into bands, each with its own scratch memory; the plan counts the
// histogram in bands of rows, splits the k-means passes' cells, and for a
// large picture lists each colour cell's possible nearest entries, split
// by cells; none ticks while its parts run (tick is the caller's thread's
// alone). The result is the same byte for byte however the work is split.
struct ReduceProgress {
  void (*tick)(void* context);
  void* context;
  void (*run_parts)(void (*work)(void* job, uint32_t part), void* job, uint32_t parts);
  uint32_t parts;
};

constexpr uint32_t kExactSlots = 1024;  // open addressing for at most 256 colours

// The entries the pens draw with, and their colours (0x00RRGGBB).
constexpr uint32_t kReservedEntries = 3;
constexpr uint8_t kReservedIndex[kReservedEntries] = {0, 1, 255};
constexpr uint32_t kReservedColour[kReservedEntries] = {0x000000, 0x787878, 0xFFFFFF};
// Entries 2 to 254 hold the picture's own colours.
constexpr uint32_t kFirstPictureEntry = 2;
constexpr uint32_t kPictureEntries = 253;

struct PaletteSearch;
struct CellLists;

struct ColourReduction {
  // All 256 entries are set: the three reserved ones, `colours` of the
  // picture's own from entry 2 on, black in the rest.
  PaletteEntry palette[kPaletteEntries];
  uint32_t colours;  // the picture's own entries, 0 to 253
  bool exact;        // the palette holds every colour of the picture
  // Exact: colour + 1 (0 = free slot) and its index.
  uint32_t exact_keys[kExactSlots];
  uint8_t exact_index[kExactSlots];
  // Both: one row of the picture. Quantized: the nearest-entry search, for
  // a large picture planned on every core the entries each cell of the
  // colour cube can have nearest (null otherwise, or when no memory), and a
  // cache of colours already looked up.
  uint32_t* row;
  PaletteSearch* search;
  CellLists* lists;
  uint32_t* cache_keys;
  uint8_t* cache_index;
  uint32_t cache_slots;
};

// Makes the palette of the picture. False when memory ran out; *reduction
// then holds nothing that needs releasing (releasing it is harmless).
bool PlanColourReduction(const TrueColourPicture& picture, ColourReduction* reduction,
                         const ReduceProgress* progress);

// Writes the picture into dst, bottom-up rows of RowStride(canvas_width)
// bytes, one palette index per pixel. canvas_width is at least the picture
// width; the columns beyond it repeat the last pixel of their row.
void MapColourReduction(const TrueColourPicture& picture, ColourReduction* reduction, uint8_t* dst,
                        uint32_t canvas_width, const ReduceProgress* progress);

void ReleaseColourReduction(ColourReduction* reduction);

// Colour c over white at alpha a (0 = transparent, 255 = opaque), rounded.
inline uint8_t OverWhite(uint32_t c, uint32_t a) {
  const uint32_t x = c * a + 255 * (255 - a) + 128;
  return static_cast<uint8_t>((x + (x >> 8)) >> 8);
}
