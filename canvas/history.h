// The undo history of the canvas. Portable, no platform types: the canvas
// comes in as a HistoryCanvas (its pixel memory, size and palette).
//
// A step is one change: a stroke, a whole-canvas command, a rectangle drawn
// by a command, or a replacement of the whole canvas (paste, drop, resize).
// Each step holds what it needs to turn the canvas back; undo exchanges that
// with the canvas, so the same record then holds what redo needs.
//
// - Tiles: the canvas is cut into kHistoryTileSide squares of its pixel
//   memory (the last column reaches to the row stride, so the bytes after a
//   row's last pixel come along). A step saves a tile the first time it
//   changes it, before the change.
// - Saved pixels (tiles, palettes, replaced canvases) are bounded by
//   History::limit when a step is recorded: the oldest steps are dropped
//   first. A step larger than the bound is kept alone. When memory runs out,
//   the history is emptied and the change still happens.
// - A replaced canvas is saved in strips of at most kHistoryStripBytes, each
//   its own block, so that even the largest canvas needs no second block of
//   its size.
// - Undo and redo never drop a step, though an exchange may leave a step
//   larger than before (a replacement then holds the other canvas): the
//   bound applies again when the next step is recorded. They fail only when
//   memory for the exchange is lacking, and then change nothing.
//
// Who calls what, always before the canvas changes:
// - a stroke: RecordStrokeSegment for every segment, EndStroke when no pen
//   button is held any more;
// - a rectangle drawn into the canvas (Box, Boxfill):
//   RecordRectangle(left, top, right, bottom), one step;
// - the flip: RecordFlip; the palette commands and the clear:
//   RecordPixelMap with the value each pixel value becomes;
// - a whole-canvas replacement (paste, drop, resize): RecordReplacement,
//   which saves the pixels, the palette and the size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/canvas_layout.h"

constexpr uint32_t kHistoryTileSide = 64;
constexpr size_t kHistoryLimitBytes = size_t{64} << 20;
constexpr size_t kHistoryStripBytes = size_t{1} << 20;

// The canvas as the history sees it. resize gives the canvas a new size
// (pixels undefined, palette kept) and updates pixels, width and height; it
// returns false and leaves the canvas as it was when it cannot. Only the
// undo and redo of a replacement call it.
struct HistoryCanvas {
  uint8_t* pixels;
  uint32_t width, height;
  PaletteEntry* palette;
  bool (*resize)(HistoryCanvas* canvas, uint32_t width, uint32_t height);
};

// A saved square of pixel memory: columns x to x + width (memory bytes of
// the row), picture rows y to y + height (0 = top).
struct HistoryTile {
  uint32_t x, y, width, height;
  uint8_t* pixels;  // width x height bytes, from the allocator, owned by the step
};

enum HistoryStepKind : uint8_t {
  StepTiles,        // strokes, rectangles, palette commands, the clear
  StepFlip,         // its own inverse: nothing saved
  StepReplacement,  // the other canvas: pixels, palette, size
};

struct HistoryStep {
  HistoryStepKind kind;
  uint32_t width, height;  // the canvas's size when the step was recorded
  HistoryTile* tiles;      // from the allocator, as every block below
  size_t tile_count, tile_capacity;
  PaletteEntry* palette;  // the other palette, or null
  // StepReplacement: the other canvas's pixel memory, in order, in
  // strip_count blocks of strip_bytes (the last may be shorter).
  uint8_t** strips;
  size_t strip_count, strip_bytes;
  uint32_t other_width, other_height;  // StepReplacement: its size
  size_t bytes;                        // saved pixels and palette
};

// Gives and takes back the history's blocks as malloc, realloc and free do;
// allocate and reallocate return null when they cannot (reallocate then
// leaves the block as it was).
struct HistoryAllocator {
  void* (*allocate)(void* context, size_t bytes);
  void* (*reallocate)(void* context, void* block, size_t bytes);
  void (*release)(void* context, void* block);
  void* context;
};

struct History {
  HistoryStep* steps;  // oldest first
  size_t count, capacity;
  size_t done;        // steps[0, done) can be undone, steps[done, count) redone
  bool stroke_open;   // the last step is a stroke still being drawn
  bool stroke_lost;   // memory ran out in this stroke: record nothing until its end
  uint8_t* captured;  // the open step's tiles, one flag per tile of the canvas
  size_t captured_size;
  size_t bytes;  // saved in all steps
  size_t limit;  // the bound on bytes; 0 means kHistoryLimitBytes
  size_t strip_bytes;  // of a replaced canvas's strips; 0 means kHistoryStripBytes
  // Where every block of the history comes from; null means the C heap.
  // Set it and strip_bytes only while the history is empty.
  const HistoryAllocator* allocator;
};

// Frees every step; the history is then empty (its limit, strip size and
// allocator kept).
void ClearHistory(History* history);

// One segment of a stroke from (x0, y0) to (x1, y1) in canvas coordinates
// (0 = top row), drawn with a pen of pen_width pixels: saves the tiles its
// bounding box, widened by the pen's half width, reaches for the first time
// in this stroke. The first segment opens the stroke's step. Coordinates may
// lie outside the canvas; only the part inside counts.
void RecordStrokeSegment(History* history, const HistoryCanvas& canvas, int32_t x0, int32_t y0,
                         int32_t x1, int32_t y1, uint32_t pen_width);
// The stroke is complete: its step, if it saved anything, can be undone.
void EndStroke(History* history);

// One step saving the tiles of the rectangle [left, right) x [top, bottom),
// clipped to the canvas.
void RecordRectangle(History* history, const HistoryCanvas& canvas, int32_t left, int32_t top,
                     int32_t right, int32_t bottom);
void RecordFlip(History* history, const HistoryCanvas& canvas);
// One step for a command that turns every byte p of the pixel memory into
// map[p]: saves the tiles where some byte changes, and the palette when
// save_palette is set.
void RecordPixelMap(History* history, const HistoryCanvas& canvas, const uint8_t map[256],
                    bool save_palette);
// One step saving the whole canvas: pixel memory, palette and size.
void RecordReplacement(History* history, const HistoryCanvas& canvas);

enum HistoryResult : uint8_t {
  HistoryMoved,   // the canvas was turned back (or forward) by one step
  HistoryNone,    // no step that way (or a stroke is open)
  HistoryFailed,  // no memory for the exchange: canvas and history as they were
};

// Undo and redo exchange one step with the canvas. kind, when not null, is
// set to the kind of the step moved (a replacement changes the size).
HistoryResult UndoStep(History* history, HistoryCanvas* canvas, HistoryStepKind* kind);
HistoryResult RedoStep(History* history, HistoryCanvas* canvas, HistoryStepKind* kind);

// The tiles [first_column, end_column) x [first_row, end_row) that the
// bounding box of a segment widened by the pen's half width reaches; empty
// (end <= first) when it lies outside the canvas.
struct TileSpan {
  uint32_t first_column, end_column, first_row, end_row;
};
TileSpan SegmentTiles(uint32_t width, uint32_t height, int32_t x0, int32_t y0, int32_t x1,
                      int32_t y1, uint32_t pen_width);
