// The four whole-canvas operations against the floor of moving the same
// bytes: memcpy (for the operations that read and write every byte) and
// memset. After the usual table, a summary line per size gives each
// operation's time as a multiple of its floor: flip and clear are meant to
// stay within 2x, the grey conversion and the curve within 5x.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <unistd.h>
#include <string>
#include <vector>

#include "canvas/pixel_ops.h"
#include "common/canvas_layout.h"

namespace {

struct Size {
  uint32_t width, height;
};

// Both loops in main walk this table, one to register the runs and one to print the ratios, so a
// size added here reaches both. The two differ about fortyfold: 422,400 pixels against 16,777,216.
const Size kSizes[] = {{600, 704}, {4096, 4096}};

// Fills the whole buffer, any row padding included. The i / 977 term shifts the pattern: i * 31
// alone would repeat every 256 bytes, but byte 977 gets 30287 + 1, which is 80 modulo 256, not 79.
std::vector<uint8_t> Picture(uint32_t width, uint32_t height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(RowStride(width)) * height);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 31 + i / 977);
  return pixels;
}

// Called after the timing loop, when the iteration count is final; the library turns the total
// into a bytes-per-second column.
void SetBytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Memcpy(benchmark::State& state, Size s) {
  const std::vector<uint8_t> from = Picture(s.width, s.height);
  std::vector<uint8_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    // Makes the compiler treat the written buffer as read, so the copy can't be dropped as a dead
    // store. The other loops need it for the same reason.
    benchmark::ClobberMemory();
  }
  SetBytes(state, from.size());
}

void BM_Memset(benchmark::State& state, Size s) {
  std::vector<uint8_t> pixels = Picture(s.width, s.height);
  for (auto _ : state) {
    std::memset(pixels.data(), 255, pixels.size());
    benchmark::ClobberMemory();
  }
  SetBytes(state, pixels.size());
}

void BM_Flip(benchmark::State& state, Size s) {
  std::vector<uint8_t> pixels = Picture(s.width, s.height);
  for (auto _ : state) {
    // Works on the one buffer throughout, so each iteration starts from what the last one left.
    MirrorRows(pixels.data(), s.width, s.height);
    benchmark::ClobberMemory();
  }
  SetBytes(state, pixels.size());
}

// Red wraps at a byte: entry 85 gets 255 and entry 86 gets 258 - 256 = 2, so red doesn't rise
// steadily with the index.
void StartPalette(PaletteEntry palette[kPaletteEntries]) {
  for (int i = 0; i < kPaletteEntries; ++i) {
    palette[i] = {static_cast<uint8_t>(i * 3), static_cast<uint8_t>(255 - i),
                  static_cast<uint8_t>(i), 0};
  }
}

void BM_Sort(benchmark::State& state, Size s) {
  std::vector<uint8_t> pixels = Picture(s.width, s.height);
  PaletteEntry palette[kPaletteEntries];
  for (auto _ : state) {
    // The palette is handed over writable, so it is set afresh for each pass. This falls inside
    // the timed loop, but is small beside a pass over the canvas. The pixels are not reset.
    StartPalette(palette);
    ConvertToGreyRamp(pixels.data(), s.width, s.height, palette);
    benchmark::ClobberMemory();
  }
  SetBytes(state, pixels.size());
}

void BM_Curve(benchmark::State& state, Size s) {
  std::vector<uint8_t> pixels = Picture(s.width, s.height);
  PaletteEntry palette[kPaletteEntries];
  for (auto _ : state) {
    StartPalette(palette);
    ApplyLineArtCurveToRows(pixels.data(), s.width, s.height, palette);
    benchmark::ClobberMemory();
  }
  SetBytes(state, pixels.size());
}

void BM_Clear(benchmark::State& state, Size s) {
  std::vector<uint8_t> pixels = Picture(s.width, s.height);
  for (auto _ : state) {
    FillRows(pixels.data(), s.width, s.height);
    benchmark::ClobberMemory();
  }
  SetBytes(state, pixels.size());
}

// Keeps the console output and remembers each run's time per iteration.
struct RatioReporter : benchmark::ConsoleReporter {
  explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}
  // Keyed by the full run name, as Name builds it. A name reported twice keeps its last time.
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) ns[run.benchmark_name()] = run.GetAdjustedRealTime();
    // The base class still prints the table; without this call only the ratios would appear.
    ConsoleReporter::ReportRuns(runs);
  }
};

// Both strings must match the names registered in main, or the lookup there finds nothing and the
// ratio is left out.
struct OpFloor {
  const char* op;
  const char* floor;
  double goal;
};

const OpFloor kRatios[] = {
    {"Flip", "Memcpy", 2}, {"Sort", "Memcpy", 5}, {"Curve", "Memcpy", 5}, {"Clear", "Memset", 2}};

std::string Name(const char* what, Size s) {
  return std::string(what) + "/" + std::to_string(s.width) + "x" + std::to_string(s.height);
}

}  // namespace

int main(int argc, char** argv) {
  for (Size s : kSizes) {
    benchmark::RegisterBenchmark(Name("Memcpy", s).c_str(), BM_Memcpy, s);
    benchmark::RegisterBenchmark(Name("Memset", s).c_str(), BM_Memset, s);
    benchmark::RegisterBenchmark(Name("Flip", s).c_str(), BM_Flip, s);
    benchmark::RegisterBenchmark(Name("Sort", s).c_str(), BM_Sort, s);
    benchmark::RegisterBenchmark(Name("Curve", s).c_str(), BM_Curve, s);
    benchmark::RegisterBenchmark(Name("Clear", s).c_str(), BM_Clear, s);
  }
  // Takes the library's own flags out of argv, among them the filter that can leave some
  // benchmarks unrun.
  benchmark::Initialize(&argc, argv);
  // Colours only on a terminal, so that a saved log stays plain text.
  RatioReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                               : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (Size s : kSizes) {
    std::printf("ratios %ux%u:", s.width, s.height);
    for (const OpFloor& r : kRatios) {
      const auto op = reporter.ns.find(Name(r.op, s));
      const auto floor = reporter.ns.find(Name(r.floor, s));
      // A filtered run may lack the operation or its floor. Using find rather than [] keeps a
      // missing floor from being inserted as 0 and divided by.
      if (op == reporter.ns.end() || floor == reporter.ns.end()) continue;
      // Both times are for the same canvas size: 30 us over a floor of 20 us prints as 1.50x. The
      // goal is only printed beside it; missing it doesn't change the exit code.
      const double ratio = op->second / floor->second;
      std::printf("  %s %.2fx %s (goal %.0fx)", r.op, ratio, r.floor, r.goal);
    }
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
