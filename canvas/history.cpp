#include "canvas/history.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "canvas/pixel_ops.h"

static void* HeapAllocate(void*, size_t bytes) { return std::malloc(bytes); }
static void* HeapReallocate(void*, void* block, size_t bytes) { return std::realloc(block, bytes); }
static void HeapRelease(void*, void* block) { std::free(block); }

static const HistoryAllocator kHeapAllocator = {HeapAllocate, HeapReallocate, HeapRelease, nullptr};

static const HistoryAllocator& AllocatorOf(const History& history) {
  return history.allocator != nullptr ? *history.allocator : kHeapAllocator;
}

static void* TakeBlock(const History& history, size_t bytes) {
  const HistoryAllocator& allocator = AllocatorOf(history);
  return allocator.allocate(allocator.context, bytes);
}

static void* RetakeBlock(const History& history, void* block, size_t bytes) {
  const HistoryAllocator& allocator = AllocatorOf(history);
  return allocator.reallocate(allocator.context, block, bytes);
}

static void GiveBack(const History& history, void* block) {
  if (block == nullptr) return;
  const HistoryAllocator& allocator = AllocatorOf(history);
  allocator.release(allocator.context, block);
}

static size_t Limit(const History& history) {
  return history.limit != 0 ? history.limit : kHistoryLimitBytes;
}

static uint32_t TileColumns(uint32_t width) {
  return (RowStride(width) + kHistoryTileSide - 1) / kHistoryTileSide;
}
static uint32_t TileRows(uint32_t height) {
  return (height + kHistoryTileSide - 1) / kHistoryTileSide;
}

static void FreeStrips(const History& history, uint8_t** strips, size_t count) {
  if (strips == nullptr) return;
  for (size_t i = 0; i < count; ++i) GiveBack(history, strips[i]);
  GiveBack(history, strips);
}

static void FreeStep(const History& history, HistoryStep* step) {
  for (size_t i = 0; i < step->tile_count; ++i) GiveBack(history, step->tiles[i].pixels);
  GiveBack(history, step->tiles);
  GiveBack(history, step->palette);
  FreeStrips(history, step->strips, step->strip_count);
  *step = {};
}

// Drops steps[index], keeping the order of the others.
static void DropStep(History* history, size_t index) {
  history->bytes -= history->steps[index].bytes;
  FreeStep(*history, &history->steps[index]);
  std::memmove(history->steps + index, history->steps + index + 1,
               (history->count - index - 1) * sizeof(HistoryStep));
  --history->count;
  if (index < history->done) --history->done;
}

void ClearHistory(History* history) {
  for (size_t i = 0; i < history->count; ++i) FreeStep(*history, &history->steps[i]);
  GiveBack(*history, history->steps);
  GiveBack(*history, history->captured);
  const size_t limit = history->limit, strip_bytes = history->strip_bytes;
  const HistoryAllocator* allocator = history->allocator;
  *history = {};
  history->limit = limit;
  history->strip_bytes = strip_bytes;
  history->allocator = allocator;
}

// Within the bound again: the oldest steps go first, then the newest of
// those that could be redone; the step at keep stays, however large.
static void Trim(History* history, size_t keep) {
  while (history->bytes > Limit(*history) && history->count > 1) {
    if (keep > 0) {
      DropStep(history, 0);
      --keep;
    } else {
      DropStep(history, history->count - 1);
    }
  }
}

// The memory of failed allocations: the other steps are dropped so that
// the allocation can be tried again; false when none is left to drop.
static bool MakeRoom(History* history, size_t keep) {
  if (history->count <= 1) return false;
  while (history->count > 1) {
    DropStep(history, keep > 0 ? 0 : history->count - 1);
    if (keep > 0) --keep;
  }
  return true;
}

static void* Allocate(History* history, size_t bytes, size_t keep) {
  void* block = TakeBlock(*history, bytes);
  if (block == nullptr && MakeRoom(history, keep)) block = TakeBlock(*history, bytes);
  return block;
}

// A new last step of the kind given: steps that could have been redone go
// first. Null when there is no memory even for the record.
static HistoryStep* PushStep(History* history, HistoryStepKind kind, const HistoryCanvas& canvas) {
  while (history->count > history->done) DropStep(history, history->count - 1);
  history->stroke_open = false;
  if (history->count == history->capacity) {
    const size_t capacity = history->capacity == 0 ? 64 : history->capacity * 2;
    void* steps = RetakeBlock(*history, history->steps, capacity * sizeof(HistoryStep));
    if (steps == nullptr) return nullptr;
    history->steps = static_cast<HistoryStep*>(steps);
    history->capacity = capacity;
  }
  HistoryStep* step = &history->steps[history->count++];
  *step = {};
  step->kind = kind;
  step->width = canvas.width;
  step->height = canvas.height;
  history->done = history->count;
  return step;
}

// Memory of the pixel memory's bytes of one tile, as rows top-down.
static uint8_t* TileRow(const HistoryCanvas& canvas, const HistoryTile& tile, uint32_t row) {
  return canvas.pixels + PixelOffset(canvas.width, canvas.height, tile.x, tile.y + row);
}

// Saves tile (column, row) of the canvas into the last step. False when
// memory ran out: the history is then empty.
static bool SaveTile(History* history, const HistoryCanvas& canvas, uint32_t column, uint32_t row) {
  const size_t last = history->count - 1;
  HistoryStep* step = &history->steps[last];
  HistoryTile tile;
  tile.x = column * kHistoryTileSide;
  tile.y = row * kHistoryTileSide;
  tile.width = std::min(kHistoryTileSide, RowStride(canvas.width) - tile.x);
  tile.height = std::min(kHistoryTileSide, canvas.height - tile.y);
  const size_t bytes = static_cast<size_t>(tile.width) * tile.height;
  if (step->tile_count == step->tile_capacity) {
    const size_t capacity = step->tile_capacity == 0 ? 16 : step->tile_capacity * 2;
    void* tiles = RetakeBlock(*history, step->tiles, capacity * sizeof(HistoryTile));
    if (tiles == nullptr) return false;
    step->tiles = static_cast<HistoryTile*>(tiles);
    step->tile_capacity = capacity;
  }
  tile.pixels = static_cast<uint8_t*>(Allocate(history, bytes, last));
  if (tile.pixels == nullptr) return false;
  step = &history->steps[history->count - 1];  // earlier steps may have gone
  for (uint32_t y = 0; y < tile.height; ++y) {
    std::memcpy(tile.pixels + static_cast<size_t>(y) * tile.width, TileRow(canvas, tile, y),
                tile.width);
  }
  step->tiles[step->tile_count++] = tile;
  step->bytes += bytes;
  history->bytes += bytes;
  Trim(history, history->count - 1);
  return true;
}

// The flags of the open step's tiles, all clear, for a canvas of this size.
static bool PrepareCaptured(History* history, const HistoryCanvas& canvas) {
  const size_t size = static_cast<size_t>(TileColumns(canvas.width)) * TileRows(canvas.height);
  if (size != history->captured_size) {
    GiveBack(*history, history->captured);
    history->captured = static_cast<uint8_t*>(TakeBlock(*history, size));
    history->captured_size = history->captured != nullptr ? size : 0;
    if (history->captured == nullptr) return false;
    std::memset(history->captured, 0, size);
  }
  return true;  // EndStroke cleared the flags it had set
}

static void ClearCaptured(History* history) {
  if (!history->stroke_open || history->count == 0 || history->captured == nullptr) return;
  const HistoryStep& step = history->steps[history->count - 1];
  const uint32_t columns = TileColumns(step.width);
  for (size_t i = 0; i < step.tile_count; ++i) {
    const HistoryTile& tile = step.tiles[i];
    history->captured[(tile.y / kHistoryTileSide) * columns + tile.x / kHistoryTileSide] = 0;
  }
}

// Memory ran out: nothing can be undone any more, the change goes ahead.
static void LoseHistory(History* history) {
  ClearCaptured(history);
  const bool in_stroke = history->stroke_open;
  uint8_t* captured = history->captured;
  const size_t captured_size = history->captured_size;
  history->captured = nullptr;
  ClearHistory(history);
  history->captured = captured;
  history->captured_size = captured_size;
  history->stroke_lost = in_stroke;
}

// Saves the tiles of a span into the last step, each once, using the
// captured flags.
static bool SaveSpan(History* history, const HistoryCanvas& canvas, const TileSpan& span) {
  const uint32_t columns = TileColumns(canvas.width);
  for (uint32_t row = span.first_row; row < span.end_row; ++row) {
    for (uint32_t column = span.first_column; column < span.end_column; ++column) {
      uint8_t& flag = history->captured[static_cast<size_t>(row) * columns + column];
      if (flag != 0) continue;
      if (!SaveTile(history, canvas, column, row)) return false;
      flag = 1;
    }
  }
  return true;
}

static uint32_t ClampTo(int64_t value, uint32_t end) {
  return static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(value, 0), end));
}

// Tiles of the pixel rectangle [left, right) x [top, bottom), clipped.
static TileSpan RectangleTiles(uint32_t width, uint32_t height, int64_t left, int64_t top,
                               int64_t right, int64_t bottom) {
  const uint32_t x0 = ClampTo(left, width), x1 = ClampTo(right, width);
  const uint32_t y0 = ClampTo(top, height), y1 = ClampTo(bottom, height);
  if (x0 >= x1 || y0 >= y1) return {0, 0, 0, 0};
  return {x0 / kHistoryTileSide, (x1 - 1) / kHistoryTileSide + 1, y0 / kHistoryTileSide,
          (y1 - 1) / kHistoryTileSide + 1};
}

TileSpan SegmentTiles(uint32_t width, uint32_t height, int32_t x0, int32_t y0, int32_t x1,
                      int32_t y1, uint32_t pen_width) {
  // Half the width on each side, and one pixel more for how a wide pen's
  // ends are rounded.
  const int64_t reach = pen_width / 2 + 1;
  return RectangleTiles(width, height, int64_t{std::min(x0, x1)} - reach,
                        int64_t{std::min(y0, y1)} - reach, int64_t{std::max(x0, x1)} + reach + 1,
                        int64_t{std::max(y0, y1)} + reach + 1);
}

void RecordStrokeSegment(History* history, const HistoryCanvas& canvas, int32_t x0, int32_t y0,
                         int32_t x1, int32_t y1, uint32_t pen_width) {
  if (history->stroke_lost) return;
  const TileSpan span = SegmentTiles(canvas.width, canvas.height, x0, y0, x1, y1, pen_width);
  if (span.first_column >= span.end_column) return;
  if (history->stroke_open) {
    const HistoryStep& open = history->steps[history->count - 1];
    if (open.width != canvas.width || open.height != canvas.height) EndStroke(history);
  }
  if (!history->stroke_open) {
    if (!PrepareCaptured(history, canvas) || PushStep(history, StepTiles, canvas) == nullptr) {
      LoseHistory(history);
      history->stroke_lost = true;
      return;
    }
    history->stroke_open = true;
  }
  if (!SaveSpan(history, canvas, span)) LoseHistory(history);
}

void EndStroke(History* history) {
  history->stroke_lost = false;
  if (!history->stroke_open) return;
  ClearCaptured(history);
  history->stroke_open = false;
  if (history->steps[history->count - 1].tile_count == 0) DropStep(history, history->count - 1);
}

void RecordRectangle(History* history, const HistoryCanvas& canvas, int32_t left, int32_t top,
                     int32_t right, int32_t bottom) {
  EndStroke(history);
  const TileSpan span = RectangleTiles(canvas.width, canvas.height, left, top, right, bottom);
  if (!PrepareCaptured(history, canvas) || PushStep(history, StepTiles, canvas) == nullptr) {
    LoseHistory(history);
    return;
  }
  history->stroke_open = true;  // the flags are cleared as for a stroke
  if (!SaveSpan(history, canvas, span)) LoseHistory(history);
  EndStroke(history);
}

void RecordFlip(History* history, const HistoryCanvas& canvas) {
  EndStroke(history);
  if (PushStep(history, StepFlip, canvas) == nullptr) LoseHistory(history);
}

static bool SavePalette(History* history, const HistoryCanvas& canvas) {
  const size_t bytes = sizeof(PaletteEntry) * kPaletteEntries;
  void* palette = Allocate(history, bytes, history->count - 1);
  if (palette == nullptr) return false;
  std::memcpy(palette, canvas.palette, bytes);
  HistoryStep* step = &history->steps[history->count - 1];
  step->palette = static_cast<PaletteEntry*>(palette);
  step->bytes += bytes;
  history->bytes += bytes;
  return true;
}

// Whether the map changes some byte of the tile.
static bool MapChangesTile(const HistoryCanvas& canvas, const HistoryTile& tile,
                           const uint8_t map[256]) {
  for (uint32_t y = 0; y < tile.height; ++y) {
    const uint8_t* row = TileRow(canvas, tile, y);
    for (uint32_t x = 0; x < tile.width; ++x) {
      if (map[row[x]] != row[x]) return true;
    }
  }
  return false;
}

void RecordPixelMap(History* history, const HistoryCanvas& canvas, const uint8_t map[256],
                    bool save_palette) {
  EndStroke(history);
  if (PushStep(history, StepTiles, canvas) == nullptr ||
      (save_palette && !SavePalette(history, canvas))) {
    LoseHistory(history);
    return;
  }
  for (uint32_t row = 0; row < TileRows(canvas.height); ++row) {
    for (uint32_t column = 0; column < TileColumns(canvas.width); ++column) {
      HistoryTile tile;
      tile.x = column * kHistoryTileSide;
      tile.y = row * kHistoryTileSide;
      tile.width = std::min(kHistoryTileSide, RowStride(canvas.width) - tile.x);
      tile.height = std::min(kHistoryTileSide, canvas.height - tile.y);
      if (MapChangesTile(canvas, tile, map) && !SaveTile(history, canvas, column, row)) {
        LoseHistory(history);
        return;
      }
    }
  }
  Trim(history, history->count - 1);
}

// Blocks for `bytes` bytes in strips of strip_bytes: null, with nothing
// held, when one cannot be had. When room may be made (recording), the
// steps other than `keep` may go for it; an exchange makes none.
static uint8_t** TakeStrips(History* history, size_t bytes, size_t strip_bytes, bool make_room,
                            size_t keep, size_t* count) {
  *count = (bytes + strip_bytes - 1) / strip_bytes;
  const size_t array_bytes = *count * sizeof(uint8_t*);
  uint8_t** strips = static_cast<uint8_t**>(make_room ? Allocate(history, array_bytes, keep)
                                                      : TakeBlock(*history, array_bytes));
  if (strips == nullptr) return nullptr;
  for (size_t i = 0; i < *count; ++i) {
    const size_t size = std::min(strip_bytes, bytes - i * strip_bytes);
    strips[i] = static_cast<uint8_t*>(make_room ? Allocate(history, size, keep)
                                                : TakeBlock(*history, size));
    if (strips[i] == nullptr) {
      FreeStrips(*history, strips, i);
      return nullptr;
    }
  }
  return strips;
}

static void CopyToStrips(uint8_t* const* strips, size_t strip_bytes, const uint8_t* pixels,
                         size_t bytes) {
  for (size_t at = 0, i = 0; at < bytes; at += strip_bytes, ++i) {
    std::memcpy(strips[i], pixels + at, std::min(strip_bytes, bytes - at));
  }
}

static void CopyFromStrips(const uint8_t* const* strips, size_t strip_bytes, uint8_t* pixels,
                           size_t bytes) {
  for (size_t at = 0, i = 0; at < bytes; at += strip_bytes, ++i) {
    std::memcpy(pixels + at, strips[i], std::min(strip_bytes, bytes - at));
  }
}

// Exchanges the strips' bytes with the pixels' through a small buffer.
static void SwapWithStrips(uint8_t* const* strips, size_t strip_bytes, uint8_t* pixels,
                           size_t bytes) {
  uint8_t buffer[4096];
  for (size_t at = 0, i = 0; at < bytes; at += strip_bytes, ++i) {
    const size_t size = std::min(strip_bytes, bytes - at);
    for (size_t done = 0; done < size; done += sizeof buffer) {
      const size_t n = std::min(sizeof buffer, size - done);
      uint8_t* saved = strips[i] + done;
      uint8_t* present = pixels + at + done;
      std::memcpy(buffer, saved, n);
      std::memcpy(saved, present, n);
      std::memcpy(present, buffer, n);
    }
  }
}

void RecordReplacement(History* history, const HistoryCanvas& canvas) {
  EndStroke(history);
  const size_t bytes = PixelBytes(canvas.width, canvas.height);
  const size_t palette_bytes = sizeof(PaletteEntry) * kPaletteEntries;
  if (PushStep(history, StepReplacement, canvas) == nullptr || !SavePalette(history, canvas)) {
    LoseHistory(history);
    return;
  }
  // Larger than the bound: it is kept alone, if memory allows.
  if (bytes + palette_bytes > Limit(*history)) {
    while (history->count > 1) DropStep(history, 0);
  }
  const size_t strip_bytes =
      history->strip_bytes != 0 ? history->strip_bytes : kHistoryStripBytes;
  size_t count = 0;
  uint8_t** strips = TakeStrips(history, bytes, strip_bytes, true, history->count - 1, &count);
  if (strips == nullptr) {
    LoseHistory(history);
    return;
  }
  CopyToStrips(strips, strip_bytes, canvas.pixels, bytes);
  HistoryStep* step = &history->steps[history->count - 1];
  step->strips = strips;
  step->strip_count = count;
  step->strip_bytes = strip_bytes;
  step->other_width = canvas.width;
  step->other_height = canvas.height;
  step->bytes += bytes;
  history->bytes += bytes;
  Trim(history, history->count - 1);
}

static void SwapTile(const HistoryCanvas& canvas, HistoryTile* tile) {
  uint8_t row[kHistoryTileSide];  // three block copies beat a byte-wise exchange
  for (uint32_t y = 0; y < tile->height; ++y) {
    uint8_t* saved = tile->pixels + static_cast<size_t>(y) * tile->width;
    uint8_t* present = TileRow(canvas, *tile, y);
    std::memcpy(row, saved, tile->width);
    std::memcpy(saved, present, tile->width);
    std::memcpy(present, row, tile->width);
  }
}

static void SwapPalette(const HistoryCanvas& canvas, HistoryStep* step) {
  if (step->palette == nullptr) return;
  std::swap_ranges(step->palette, step->palette + kPaletteEntries, canvas.palette);
}

// The canvas becomes the step's other canvas, and the step holds the one
// the canvas was. Of the same size, the two are exchanged strip by strip
// and nothing is needed; of another size, the exchange needs strips for the
// present pixels and a new surface, and without either nothing changes.
static bool SwapReplacement(History* history, size_t index, HistoryCanvas* canvas) {
  HistoryStep* step = &history->steps[index];
  const uint32_t width = canvas->width, height = canvas->height;
  const size_t bytes = PixelBytes(width, height);
  if (step->other_width == width && step->other_height == height) {
    SwapWithStrips(step->strips, step->strip_bytes, canvas->pixels, bytes);
    SwapPalette(*canvas, step);
    return true;
  }
  size_t count = 0;
  uint8_t** present = TakeStrips(history, bytes, step->strip_bytes, false, 0, &count);
  if (present == nullptr) return false;
  CopyToStrips(present, step->strip_bytes, canvas->pixels, bytes);
  if (canvas->resize == nullptr || !canvas->resize(canvas, step->other_width, step->other_height)) {
    FreeStrips(*history, present, count);
    return false;
  }
  const size_t other_bytes = PixelBytes(step->other_width, step->other_height);
  CopyFromStrips(step->strips, step->strip_bytes, canvas->pixels, other_bytes);
  FreeStrips(*history, step->strips, step->strip_count);
  step->strips = present;
  step->strip_count = count;
  step->other_width = width;
  step->other_height = height;
  step->bytes = step->bytes - other_bytes + bytes;
  history->bytes = history->bytes - other_bytes + bytes;
  SwapPalette(*canvas, step);
  return true;
}

// Exchanges steps[index] with the canvas. A step recorded on a canvas of
// another size cannot belong to this one: the history is then given up.
static HistoryResult SwapStep(History* history, size_t index, HistoryCanvas* canvas,
                              HistoryStepKind* kind) {
  HistoryStep* step = &history->steps[index];
  // A replacement saved a whole canvas and fits any; the others must match.
  if (step->kind != StepReplacement &&
      (step->width != canvas->width || step->height != canvas->height)) {
    ClearHistory(history);
    return HistoryNone;
  }
  if (kind != nullptr) *kind = step->kind;
  switch (step->kind) {
    case StepFlip: MirrorRows(canvas->pixels, canvas->width, canvas->height); break;
    case StepTiles:
      for (size_t i = 0; i < step->tile_count; ++i) SwapTile(*canvas, &step->tiles[i]);
      SwapPalette(*canvas, step);
      break;
    case StepReplacement:
      if (!SwapReplacement(history, index, canvas)) return HistoryFailed;
      break;
  }
  return HistoryMoved;
}

HistoryResult UndoStep(History* history, HistoryCanvas* canvas, HistoryStepKind* kind) {
  if (history->stroke_open || history->done == 0) return HistoryNone;
  const HistoryResult result = SwapStep(history, history->done - 1, canvas, kind);
  if (result == HistoryMoved) --history->done;
  return result;
}

HistoryResult RedoStep(History* history, HistoryCanvas* canvas, HistoryStepKind* kind) {
  if (history->stroke_open || history->done == history->count) return HistoryNone;
  const HistoryResult result = SwapStep(history, history->done, canvas, kind);
  if (result == HistoryMoved) ++history->done;
  return result;
}
