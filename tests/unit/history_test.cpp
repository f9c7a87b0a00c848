// The undo history on canvases given as pixel memory and palette: its rules
// (push, undo, redo, redo dropped, the bound), and what a step saves.
#include "canvas/history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "canvas/pixel_ops.h"
#include "common/canvas_layout.h"

namespace {

// A canvas in plain memory. resize works on the canvas the test holds.
struct TestCanvas {
  std::vector<uint8_t> pixels;
  PaletteEntry palette[kPaletteEntries];
  HistoryCanvas view;
  bool resize_fails = false;

  bool operator==(const TestCanvas& other) const {
    return view.width == other.view.width && view.height == other.view.height &&
           pixels == other.pixels && std::memcmp(palette, other.palette, sizeof palette) == 0;
  }
};

TestCanvas* g_resized = nullptr;

bool Resize(HistoryCanvas* canvas, uint32_t width, uint32_t height) {
  if (g_resized->resize_fails) return false;
  g_resized->pixels.assign(PixelBytes(width, height), 0xCD);  // undefined, as a new surface
  canvas->pixels = g_resized->pixels.data();
  canvas->width = width;
  canvas->height = height;
  return true;
}

// No two pixels in a row alike, so a wrong tile or a flipped row shows.
void MakeCanvas(TestCanvas* canvas, uint32_t width, uint32_t height) {
  canvas->pixels.resize(PixelBytes(width, height));
  for (size_t i = 0; i < canvas->pixels.size(); ++i) {
    canvas->pixels[i] = static_cast<uint8_t>(i * 7 + i / 253);
  }
  FillStartPalette(canvas->palette);
  canvas->view = {canvas->pixels.data(), width, height, canvas->palette, Resize};
  g_resized = canvas;
}

// A copy whose view points at its own memory.
TestCanvas Copy(const TestCanvas& canvas) {
  TestCanvas copy;
  copy.pixels = canvas.pixels;
  std::memcpy(copy.palette, canvas.palette, sizeof copy.palette);
  copy.view = {copy.pixels.data(), canvas.view.width, canvas.view.height, copy.palette, Resize};
  return copy;
}

void FillRectangle(TestCanvas* canvas, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom,
                   uint8_t value) {
  for (uint32_t y = top; y < bottom; ++y) {
    for (uint32_t x = left; x < right; ++x) {
      canvas->pixels[PixelOffset(canvas->view.width, canvas->view.height, x, y)] = value;
    }
  }
}

// Change number n of a history script: a rectangle, a stroke, the flip, the
// grey palette, the clear, a replacement at another size, in turn, each
// recorded first as the program records it.
void Change(History* history, TestCanvas* canvas, int n) {
  const HistoryCanvas& view = canvas->view;
  const uint8_t value = static_cast<uint8_t>(10 + n);
  switch (n % 6) {
    case 0:
      RecordRectangle(history, view, 5, 3, 70, 40);
      FillRectangle(canvas, 5, 3, std::min(70u, view.width), std::min(40u, view.height), value);
      break;
    case 1:
      for (uint32_t x = 0; x + 10 < view.width; x += 10) {
        RecordStrokeSegment(history, view, x, 20, x + 10, 21, 4);
        FillRectangle(canvas, x, 19, x + 10, 22, value);
      }
      EndStroke(history);
      break;
    case 2:
      RecordFlip(history, view);
      MirrorRows(canvas->pixels.data(), view.width, view.height);
      break;
    case 3: {
      uint8_t map[256];
      GreyRampMap(canvas->palette, map);
      RecordPixelMap(history, view, map, true);
      ConvertToGreyRamp(canvas->pixels.data(), view.width, view.height, canvas->palette);
      break;
    }
    case 4: {
      uint8_t white[256];
      std::memset(white, 255, sizeof white);
      RecordPixelMap(history, view, white, false);
      FillRows(canvas->pixels.data(), view.width, view.height);
      break;
    }
    case 5: {
      RecordReplacement(history, view);
      const uint32_t width = view.width == 130 ? 67 : 130;
      const uint32_t height = view.height == 70 ? 150 : 70;
      ASSERT_TRUE(canvas->view.resize(&canvas->view, width, height));
      for (size_t i = 0; i < canvas->pixels.size(); ++i) canvas->pixels[i] = value + i % 5;
      canvas->palette[7] = {1, 2, value, 0};
      break;
    }
  }
}

// The script's letters: d a change, u an undo and r a redo that move, U and
// R ones that find no step. After each, the canvas must be the state that a
// model of the rules gives.
TEST(History, RulesAsScripts) {
  const struct {
    const char* name;
    const char* script;
  } cases[] = {
      {"nothing to undo or redo at first", "UR"},
      {"push, undo, redo", "dduuUrrR"},
      {"every kind of change, undone and redone", "ddddddduuuuuuuUrrrrrrrR"},
      {"a new change drops what could be redone", "ddduudRuuU"},
      {"undo after redo", "ddururuurrR"},
      {"changes of every kind after undos", "dduddududdduuuuuU"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestCanvas canvas;
    MakeCanvas(&canvas, 130, 70);
    History history = {};
    std::vector<TestCanvas> states;  // the model: states[0, done] and beyond for redo
    states.push_back(Copy(canvas));
    size_t done = 0;
    int changes = 0;
    for (const char* op = c.script; *op != '\0'; ++op) {
      SCOPED_TRACE(testing::Message() << "step " << (op - c.script) << " '" << *op << "'");
      HistoryResult result = HistoryMoved;
      switch (*op) {
        case 'd':
          Change(&history, &canvas, changes++);
          states.resize(done + 1);
          states.push_back(Copy(canvas));
          ++done;
          break;
        case 'u':
        case 'U': result = UndoStep(&history, &canvas.view, nullptr); break;
        case 'r':
        case 'R': result = RedoStep(&history, &canvas.view, nullptr); break;
      }
      if (*op == 'u') --done;
      if (*op == 'r') ++done;
      EXPECT_EQ(result, (*op == 'U' || *op == 'R') ? HistoryNone : HistoryMoved);
      EXPECT_TRUE(canvas == states[done]) << "canvas " << canvas.view.width << "x"
                                          << canvas.view.height << " is not state " << done;
    }
    ClearHistory(&history);
  }
}

// Steps of one 64 x 64 tile each (4096 bytes) under small bounds.
TEST(History, BoundDropsTheOldestSteps) {
  const struct {
    size_t limit;
    int steps;
    int undoable;
  } cases[] = {
      {4096 * 3, 5, 3},
      {4096 * 3 + 4095, 5, 3},
      {4096 * 8, 5, 5},
      {4096, 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", " << c.steps << " steps");
    TestCanvas canvas;
    MakeCanvas(&canvas, 256, 64);
    History history = {};
    history.limit = c.limit;
    std::vector<TestCanvas> states = {Copy(canvas)};
    for (int i = 0; i < c.steps; ++i) {
      const int32_t x = (i % 4) * 64;
      RecordRectangle(&history, canvas.view, x + 1, 1, x + 9, 9);
      FillRectangle(&canvas, x + 1, 1, x + 9, 9, static_cast<uint8_t>(200 + i));
      states.push_back(Copy(canvas));
      EXPECT_LE(history.bytes, c.limit);
    }
    for (int i = 0; i < c.undoable; ++i) {
      EXPECT_EQ(UndoStep(&history, &canvas.view, nullptr), HistoryMoved) << "undo " << i;
    }
    EXPECT_EQ(UndoStep(&history, &canvas.view, nullptr), HistoryNone) << "the oldest are gone";
    EXPECT_TRUE(canvas == states[c.steps - c.undoable]) << "the canvas after the dropped steps";
    for (int i = 0; i < c.undoable; ++i) {
      EXPECT_EQ(RedoStep(&history, &canvas.view, nullptr), HistoryMoved) << "redo " << i;
    }
    EXPECT_TRUE(canvas == states[c.steps]);
    ClearHistory(&history);
  }
}

TEST(History, StepLargerThanTheBoundIsKeptAlone) {
  for (bool replacement : {false, true}) {
    SCOPED_TRACE(replacement ? "a replacement" : "a rectangle of four tiles");
    TestCanvas canvas;
    MakeCanvas(&canvas, 128, 128);
    History history = {};
    history.limit = 4096 * 2;
    RecordRectangle(&history, canvas.view, 0, 0, 10, 10);  // a small step before it
    FillRectangle(&canvas, 0, 0, 10, 10, 1);
    const TestCanvas before = Copy(canvas);
    if (replacement) {
      RecordReplacement(&history, canvas.view);
      ASSERT_TRUE(canvas.view.resize(&canvas.view, 3, 2));
      std::fill(canvas.pixels.begin(), canvas.pixels.end(), 9);
    } else {
      RecordRectangle(&history, canvas.view, 0, 0, 128, 128);
      FillRectangle(&canvas, 0, 0, 128, 128, 2);
    }
    EXPECT_GT(history.bytes, history.limit);
    EXPECT_EQ(history.count, 1u) << "only the large step";
    const TestCanvas after = Copy(canvas);
    EXPECT_EQ(UndoStep(&history, &canvas.view, nullptr), HistoryMoved);
    EXPECT_TRUE(canvas == before);
    EXPECT_EQ(UndoStep(&history, &canvas.view, nullptr), HistoryNone);
    EXPECT_EQ(RedoStep(&history, &canvas.view, nullptr), HistoryMoved);
    EXPECT_TRUE(canvas == after);

    RecordRectangle(&history, canvas.view, 0, 0, 1, 1);  // the next small step drops it
    EXPECT_EQ(history.count, 1u);
    EXPECT_LE(history.bytes, history.limit);
    ClearHistory(&history);
  }
}

// Strokes, then a replacement by a canvas larger than the bound, then
// strokes on the new canvas; undone to the start and redone to the end,
// twice. Every step stays: undo and redo drop none, though the replacement
// then holds more than the bound, whatever the strips' size.
TEST(History, UndoAndRedoAcrossALargeReplacementKeepEveryStep) {
  const struct {
    const char* name;
    uint32_t before_width, before_height, after_width, after_height;
    size_t strip_bytes;
  } cases[] = {
      {"strips of 4000 bytes", 130, 70, 600, 400, 4000},
      {"one strip", 130, 70, 600, 400, 0},
      {"strips of 333 bytes", 67, 150, 600, 400, 333},
      {"strips of one row", 130, 70, 640, 400, 640},
      {"the same size", 130, 70, 130, 70, 333},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestCanvas canvas;
    MakeCanvas(&canvas, c.before_width, c.before_height);
    History history = {};
    history.limit = 64 * 1024;  // above the canvas before, below one of 600 x 400
    history.strip_bytes = c.strip_bytes;
    std::vector<TestCanvas> states = {Copy(canvas)};
    const auto strokes = [&](uint8_t value) {
      for (int i = 0; i < 3; ++i) {
        const int32_t y = 10 + 20 * i;
        RecordStrokeSegment(&history, canvas.view, 3, y, 100, y + 1, 2);
        FillRectangle(&canvas, 1, y - 2, 103, y + 4, static_cast<uint8_t>(value + i));
        EndStroke(&history);
        states.push_back(Copy(canvas));
      }
    };
    strokes(40);
    RecordReplacement(&history, canvas.view);
    if (c.after_width != canvas.view.width || c.after_height != canvas.view.height) {
      ASSERT_TRUE(canvas.view.resize(&canvas.view, c.after_width, c.after_height));
    }
    for (size_t i = 0; i < canvas.pixels.size(); ++i) canvas.pixels[i] = static_cast<uint8_t>(i / 3);
    canvas.palette[9] = {9, 8, 7, 0};
    states.push_back(Copy(canvas));
    strokes(80);
    const size_t steps = history.count;
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(testing::Message() << "round " << round);
      for (size_t at = states.size() - 1; at > 0; --at) {
        ASSERT_EQ(UndoStep(&history, &canvas.view, nullptr), HistoryMoved) << "undo to " << at - 1;
        ASSERT_TRUE(canvas == states[at - 1]) << "after undo, not state " << at - 1;
        EXPECT_EQ(history.count, steps) << "a step went";
      }
      EXPECT_EQ(UndoStep(&history, &canvas.view, nullptr), HistoryNone);
      for (size_t at = 1; at < states.size(); ++at) {
        ASSERT_EQ(RedoStep(&history, &canvas.view, nullptr), HistoryMoved) << "redo to " << at;
        ASSERT_TRUE(canvas == states[at]) << "after redo, not state " << at;
        EXPECT_EQ(history.count, steps) << "a step went";
      }
      EXPECT_EQ(RedoStep(&history, &canvas.view, nullptr), HistoryNone);
    }
    ClearHistory(&history);
  }
}

void* Refuse(void*, size_t) { return nullptr; }
void* RefuseAgain(void*, void*, size_t) { return nullptr; }
void Release(void*, void* block) { std::free(block); }
void* Allow(void*, size_t bytes) { return std::malloc(bytes); }
void* AllowAgain(void*, void* block, size_t bytes) { return std::realloc(block, bytes); }

// With no memory at all left, a replacement of the same size is still
// undone and redone (the canvases are exchanged in place); one of another
// size fails and changes nothing, canvas and history alike.
TEST(History, ExchangeWithoutMemory) {
  for (bool same_size : {true, false}) {
    SCOPED_TRACE(same_size ? "the same size" : "another size");
    HistoryAllocator allocator = {Allow, AllowAgain, Release, nullptr};
    TestCanvas canvas;
    MakeCanvas(&canvas, 200, 100);
    History history = {};
    history.allocator = &allocator;
    history.strip_bytes = 1000;
    const TestCanvas before = Copy(canvas);
    RecordReplacement(&history, canvas.view);
    if (!same_size) {
      ASSERT_TRUE(canvas.view.resize(&canvas.view, 50, 40));
    }
    std::fill(canvas.pixels.begin(), canvas.pixels.end(), 3);
    canvas.palette[3] = {1, 2, 3, 0};
    const TestCanvas after = Copy(canvas);
    allocator.allocate = Refuse;
    allocator.reallocate = RefuseAgain;
    const HistoryResult result = UndoStep(&history, &canvas.view, nullptr);
    if (same_size) {
      EXPECT_EQ(result, HistoryMoved);
      EXPECT_TRUE(canvas == before);
      EXPECT_EQ(RedoStep(&history, &canvas.view, nullptr), HistoryMoved);
      EXPECT_TRUE(canvas == after);
    } else {
      EXPECT_EQ(result, HistoryFailed);
      EXPECT_TRUE(canvas == after);
      EXPECT_EQ(history.count, 1u);
      EXPECT_EQ(history.done, 1u);
      allocator.allocate = Allow;
      allocator.reallocate = AllowAgain;
      EXPECT_EQ(UndoStep(&history, &canvas.view, nullptr), HistoryMoved);
      EXPECT_TRUE(canvas == before);
    }
    ClearHistory(&history);
  }
}

// Every pixel within half the pen's width of the segment: at least what a
// wide pen covers, with round or square ends.
void DrawWideSegment(TestCanvas* canvas, int x0, int y0, int x1, int y1, uint32_t width) {
  const double reach = width / 2.0 + 0.5;
  for (uint32_t y = 0; y < canvas->view.height; ++y) {
    for (uint32_t x = 0; x < canvas->view.width; ++x) {
      const double dx = x1 - x0, dy = y1 - y0;
      const double length = dx * dx + dy * dy;
      double t = length == 0 ? 0 : ((x - x0) * dx + (y - y0) * dy) / length;
      t = std::max(0.0, std::min(1.0, t));
      const double ex = x - (x0 + t * dx), ey = y - (y0 + t * dy);
      if (ex * ex + ey * ey <= reach * reach) {
        canvas->pixels[PixelOffset(canvas->view.width, canvas->view.height, x, y)] = 0;
      }
    }
  }
}

// A 130 x 70 canvas: stride 132, tiles 64 x 64, 64 x 64, 4 x 64 in the first
// row of tiles and 64 x 6, 64 x 6, 4 x 6 in the second.
TEST(History, SegmentTilesAtTheEdgesAndCorners) {
  const struct {
    const char* where;
    int x0, y0, x1, y1;
    uint32_t width;
    size_t bytes;  // of the tiles saved
  } cases[] = {
      {"top-left corner, a dot", 0, 0, 0, 0, 1, 4096},
      {"top-left corner, the wide eraser", 0, 0, 0, 0, 16, 4096},
      {"just left of a tile edge, thin", 61, 10, 62, 10, 1, 4096},
      {"just left of a tile edge, wide", 61, 10, 62, 10, 4, 4096 * 2},
      {"bottom-right corner", 129, 69, 129, 69, 16, 64 * 6 + 4 * 6 + 64 * 64 + 4 * 64},
      {"right edge, past the last pixel", 125, 30, 200, 30, 2, 64 * 64 + 4 * 64},
      {"bottom edge", 10, 69, 20, 69, 1, 64 * 6},
      {"from the left, outside", -100, 30, 5, 30, 8, 4096},
      {"from above, outside", 100, -40, 100, 2, 2, 4096},
      {"wholly outside", -50, -50, -20, -20, 16, 0},
      {"wholly below", 10, 90, 60, 95, 16, 0},
      {"across the canvas", 0, 0, 129, 69, 2, 132 * 70},
  };
  for (const auto& c : cases) {
    for (uint32_t width : {1u, 2u, 4u, 8u, 16u}) {
      SCOPED_TRACE(testing::Message() << c.where << ", pen " << width);
      TestCanvas canvas;
      MakeCanvas(&canvas, 130, 70);
      const TestCanvas before = Copy(canvas);
      History history = {};
      RecordStrokeSegment(&history, canvas.view, c.x0, c.y0, c.x1, c.y1, width);
      DrawWideSegment(&canvas, c.x0, c.y0, c.x1, c.y1, width);
      EndStroke(&history);
      if (width == c.width) {
        EXPECT_EQ(history.bytes, c.bytes);
      }
      EXPECT_EQ(UndoStep(&history, &canvas.view, nullptr),
                c.bytes == 0 ? HistoryNone : HistoryMoved);
      EXPECT_TRUE(canvas == before) << "undo gives back every pixel the pen covered";
      ClearHistory(&history);
    }
  }
}

TEST(History, StrokeSavesEachTileOnceAndIsAStepOnlyWhenComplete) {
  TestCanvas canvas;
  MakeCanvas(&canvas, 600, 704);
  const TestCanvas before = Copy(canvas);
  History history = {};
  for (int i = 0; i < 50; ++i) {  // back and forth inside tile (1, 1)
    RecordStrokeSegment(&history, canvas.view, 70 + i % 5, 70, 75 - i % 5, 80, 1);
    FillRectangle(&canvas, 70, 70, 76, 81, 3);
  }
  EXPECT_EQ(history.bytes, 4096u);
  EXPECT_EQ(UndoStep(&history, &canvas.view, nullptr), HistoryNone) << "the stroke is open";
  RecordStrokeSegment(&history, canvas.view, 75, 80, 200, 80, 1);  // into tiles 2 and 3
  FillRectangle(&canvas, 75, 80, 200, 81, 3);
  EndStroke(&history);
  EXPECT_EQ(history.bytes, 4096u * 3);
  EXPECT_EQ(history.count, 1u) << "one step for the whole stroke";
  EXPECT_EQ(UndoStep(&history, &canvas.view, nullptr), HistoryMoved);
  EXPECT_TRUE(canvas == before);
  ClearHistory(&history);
}

// The palette commands and the clear save only the tiles they change (an
// all-white tile costs the clear nothing), and the palette when they change it.
TEST(History, PixelMapsSaveTheTilesTheyChange) {
  uint8_t white[256];
  std::memset(white, 255, sizeof white);
  PaletteEntry start[kPaletteEntries];
  FillStartPalette(start);
  uint8_t grey[256];
  GreyRampMap(start, grey);
  const struct {
    const char* name;
    const uint8_t* map;
    bool palette;
    size_t bytes;
  } cases[] = {
      {"clear", white, false, 4096},
      {"grey palette", grey, true, 4096 + 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestCanvas canvas;
    MakeCanvas(&canvas, 256, 128);
    std::fill(canvas.pixels.begin(), canvas.pixels.end(), 255);
    canvas.pixels[PixelOffset(256, 128, 200, 100)] = 1;  // one grey pixel in tile (3, 1)
    const TestCanvas before = Copy(canvas);
    History history = {};
    RecordPixelMap(&history, canvas.view, c.map, c.palette);
    EXPECT_EQ(history.bytes, c.bytes);
    for (uint8_t& p : canvas.pixels) p = c.map[p];
    if (c.palette) {
      for (int i = 0; i < 256; ++i) canvas.palette[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
    }
    const TestCanvas after = Copy(canvas);
    EXPECT_EQ(UndoStep(&history, &canvas.view, nullptr), HistoryMoved);
    EXPECT_TRUE(canvas == before);
    EXPECT_EQ(RedoStep(&history, &canvas.view, nullptr), HistoryMoved);
    EXPECT_TRUE(canvas == after);
    ClearHistory(&history);
  }
}

TEST(History, ReplacementThatCannotBeUndoneLeavesEverything) {
  TestCanvas canvas;
  MakeCanvas(&canvas, 600, 704);
  History history = {};
  RecordReplacement(&history, canvas.view);
  ASSERT_TRUE(canvas.view.resize(&canvas.view, 33, 2));
  std::fill(canvas.pixels.begin(), canvas.pixels.end(), 4);
  const TestCanvas pasted = Copy(canvas);
  canvas.resize_fails = true;  // no surface of the old size
  HistoryStepKind kind = StepTiles;
  EXPECT_EQ(UndoStep(&history, &canvas.view, &kind), HistoryFailed);
  EXPECT_TRUE(canvas == pasted);
  canvas.resize_fails = false;
  EXPECT_EQ(UndoStep(&history, &canvas.view, &kind), HistoryMoved) << "the step is still there";
  EXPECT_EQ(kind, StepReplacement);
  EXPECT_EQ(canvas.view.width, 600u);
  EXPECT_EQ(canvas.view.height, 704u);
  ClearHistory(&history);
}

// Counts the blocks that are out and refuses the request numbered fail_at
// (0 = the first).
struct CountingAllocator {
  int live = 0;
  int requests = 0;
  int fail_at = -1;
};

void* CountedAllocate(void* context, size_t bytes) {
  CountingAllocator* counter = static_cast<CountingAllocator*>(context);
  if (counter->requests++ == counter->fail_at) return nullptr;
  void* block = std::malloc(bytes);
  if (block != nullptr) ++counter->live;
  return block;
}

void* CountedReallocate(void* context, void* block, size_t bytes) {
  CountingAllocator* counter = static_cast<CountingAllocator*>(context);
  if (counter->requests++ == counter->fail_at) return nullptr;
  void* moved = std::realloc(block, bytes);
  if (moved != nullptr && block == nullptr) ++counter->live;
  return moved;
}

void CountedRelease(void* context, void* block) {
  --static_cast<CountingAllocator*>(context)->live;
  std::free(block);
}

// Memory runs out at each request in turn, while the changes are recorded
// and while they are undone and redone. A change whose step cannot be saved
// still happens and empties the history (or keeps its step alone, when
// dropping the older ones made room); an undo or redo without memory leaves
// the canvas as it is and works when tried again. Undo always walks back
// through the states the changes made, redo forward again to the last, and
// nothing leaks.
TEST(History, EveryAllocationThatFailsLeavesAUsableHistory) {
  int requests = 0;  // of the run where nothing fails, which comes first
  for (int fail_at = -1; fail_at < requests; ++fail_at) {
    SCOPED_TRACE(testing::Message() << "request " << fail_at << " of " << requests << " fails");
    CountingAllocator counter;
    counter.fail_at = fail_at;
    const HistoryAllocator allocator = {CountedAllocate, CountedReallocate, CountedRelease,
                                        &counter};
    TestCanvas canvas;
    MakeCanvas(&canvas, 130, 70);
    History history = {};
    history.allocator = &allocator;
    history.strip_bytes = 4000;  // a replaced canvas in three strips
    std::vector<TestCanvas> states = {Copy(canvas)};
    for (int n = 0; n < 8; ++n) {
      Change(&history, &canvas, n);
      states.push_back(Copy(canvas));
    }
    size_t at = states.size() - 1;
    int failed = 0;
    for (HistoryResult result;
         (result = UndoStep(&history, &canvas.view, nullptr)) != HistoryNone;) {
      if (result == HistoryMoved) --at;
      if (result == HistoryFailed) {
        ASSERT_LE(++failed, 1) << "undo failed again";
      }
      ASSERT_TRUE(canvas == states[at]) << "after undo, not state " << at;
    }
    const size_t oldest = at;
    for (HistoryResult result;
         (result = RedoStep(&history, &canvas.view, nullptr)) != HistoryNone;) {
      if (result == HistoryMoved) ++at;
      if (result == HistoryFailed) {
        ASSERT_LE(++failed, 1) << "redo failed again";
      }
      ASSERT_TRUE(at < states.size() && canvas == states[at]) << "after redo, not state " << at;
    }
    EXPECT_EQ(at, states.size() - 1) << "redo stopped short";
    if (fail_at < 0) {
      EXPECT_EQ(oldest, 0u) << "with memory enough, every change is undone";
      requests = counter.requests;
    }
    ClearHistory(&history);
    EXPECT_EQ(counter.live, 0) << "blocks left";
  }
  EXPECT_GT(requests, 8);
}

// A step whose canvas was replaced behind the history's back cannot be
// applied: the history gives up rather than write outside the canvas.
TEST(History, StepOfAnotherCanvasSizeIsNotApplied) {
  TestCanvas canvas;
  MakeCanvas(&canvas, 130, 70);
  History history = {};
  RecordRectangle(&history, canvas.view, 0, 0, 130, 70);
  ASSERT_TRUE(canvas.view.resize(&canvas.view, 20, 20));
  std::fill(canvas.pixels.begin(), canvas.pixels.end(), 4);
  const TestCanvas small = Copy(canvas);
  EXPECT_EQ(UndoStep(&history, &canvas.view, nullptr), HistoryNone);
  EXPECT_TRUE(canvas == small);
  EXPECT_EQ(history.count, 0u);
  ClearHistory(&history);
}

}  // namespace
