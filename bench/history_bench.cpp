// The undo history's costs for one eraser stroke of 200 segments with the
// 16-pixel pen (a wavy line about 400 pixels long, as a quick pass of the
// eraser makes): recording it segment by segment, and undoing and redoing
// it, on the start-up canvas and on a 4096 x 4096 one. A stroke costs the
// tiles it touches, whatever the canvas's size. The counters give the bytes
// one such stroke keeps and how many of them the 64 MiB bound holds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "canvas/history.h"
#include "common/canvas_layout.h"

namespace {

struct Size {
  uint32_t width, height;
};

const Size kSizes[] = {{600, 704}, {4096, 4096}};
constexpr int kSegments = 200;
constexpr uint32_t kEraser = 16;

struct Canvas {
  std::vector<uint8_t> pixels;
  PaletteEntry palette[kPaletteEntries];
  HistoryCanvas view;
};

void MakeCanvas(Canvas* canvas, Size s) {
  canvas->pixels.assign(PixelBytes(s.width, s.height), 255);
  FillStartPalette(canvas->palette);
  canvas->view = {canvas->pixels.data(), s.width, s.height, canvas->palette, nullptr};
}

int32_t PointX(int i) { return 100 + 2 * i; }
int32_t PointY(int i) { return 300 + static_cast<int32_t>(40 * std::sin(i / 15.0)); }

void RecordStroke(History* history, const Canvas& canvas) {
  for (int i = 0; i < kSegments; ++i) {
    RecordStrokeSegment(history, canvas.view, PointX(i), PointY(i), PointX(i + 1), PointY(i + 1),
                        kEraser);
  }
  EndStroke(history);
}

void BM_RecordStroke(benchmark::State& state, Size s) {
  Canvas canvas;
  MakeCanvas(&canvas, s);
  History history = {};
  size_t bytes = 0;
  for (auto _ : state) {
    RecordStroke(&history, canvas);
    bytes = history.bytes;
    state.PauseTiming();
    ClearHistory(&history);
    state.ResumeTiming();
  }
  state.counters["bytes_per_stroke"] = static_cast<double>(bytes);
  state.counters["strokes_in_64MiB"] = static_cast<double>(kHistoryLimitBytes / bytes);
  state.counters["per_segment_ns"] =
      benchmark::Counter(static_cast<double>(kSegments) * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  ClearHistory(&history);
}

// One iteration is an undo and a redo of the stroke.
void BM_UndoRedoStroke(benchmark::State& state, Size s) {
  Canvas canvas;
  MakeCanvas(&canvas, s);
  History history = {};
  RecordStroke(&history, canvas);
  for (auto _ : state) {
    UndoStep(&history, &canvas.view, nullptr);
    RedoStep(&history, &canvas.view, nullptr);
    benchmark::ClobberMemory();
  }
  state.counters["bytes_per_stroke"] = static_cast<double>(history.bytes);
  ClearHistory(&history);
}

// A full history: 1000 strokes on the same spot, so the bound drops the
// oldest while recording; the time is per stroke.
void BM_RecordStrokeAtTheBound(benchmark::State& state, Size s) {
  Canvas canvas;
  MakeCanvas(&canvas, s);
  History history = {};
  for (int i = 0; i < 1000; ++i) RecordStroke(&history, canvas);
  for (auto _ : state) RecordStroke(&history, canvas);
  state.counters["steps_held"] = static_cast<double>(history.count);
  state.counters["bytes_held"] = static_cast<double>(history.bytes);
  ClearHistory(&history);
}

std::string Name(const char* what, Size s) {
  return std::string(what) + "/" + std::to_string(s.width) + "x" + std::to_string(s.height);
}

}  // namespace

int main(int argc, char** argv) {
  for (Size s : kSizes) {
    benchmark::RegisterBenchmark(Name("RecordStroke", s).c_str(), BM_RecordStroke, s)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(Name("UndoRedoStroke", s).c_str(), BM_UndoRedoStroke, s)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(Name("RecordStrokeAtTheBound", s).c_str(),
                                 BM_RecordStrokeAtTheBound, s)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
