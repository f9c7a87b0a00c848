// EncodePng against libpng writing the same canvas (zlib level 6, filtering
// off) and against zlib's deflate alone on the same filtered rows (the
// floor), on three canvases; beside them the encoder's stream (row by row,
// the file handed out in pieces) writing the same file. After the usual
// table it prints, per canvas, the time ratios ours/floor, ours/libpng and
// stream/ours and the file sizes.
// Goal: ours within 5% of the floor, faster than libpng, files no larger;
// the stream within a few per cent of the one-step encoder.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "export/png_encoder.h"

namespace {

// One picture that all four methods encode, in the memory layout EncodePng takes as it is.
// RunLibpng and RunDeflateFloor rearrange rows or palette before their timed loops, so that work
// is not measured.
struct BenchCanvas {
  // Becomes the second half of the benchmark's name and the first column of the ratio table.
  std::string name;
  uint32_t width;
  uint32_t height;
  std::vector<uint8_t> pixels;  // bottom-up rows of RowStride(width) bytes
  PaletteEntry palette[kPaletteEntries];
};

// Sets every byte, row padding included, to index 255, the entry FillStartPalette makes white.
// MakeStrokes and MakeNoise start from this canvas and write over it.
BenchCanvas MakeWhite(const char* name, uint32_t width, uint32_t height) {
  BenchCanvas canvas;
  canvas.name = name;
  canvas.width = width;
  canvas.height = height;
  canvas.pixels.assign(PixelBytes(width, height), 255);
  FillStartPalette(canvas.palette);
  return canvas;
}

// Bresenham's line, both ends included, working in any direction because dy is kept negative and
// sx, sy carry the signs. From (0,0) to (3,1) the error starts at 3 - 1 = 2 and the points are
// (0,0), (1,0), (2,1), (3,1). Thickness grows right and down from each point.
void DrawLine(BenchCanvas& canvas, int x0, int y0, int x1, int y1, uint8_t index, int thickness) {
  const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int error = dx + dy;
  for (;;) {
    for (int ty = 0; ty < thickness; ++ty) {
      for (int tx = 0; tx < thickness; ++tx) {
        const int x = x0 + tx, y = y0 + ty;
        // Each pixel is clipped by itself, since MakeStrokes lets its strokes wander off the
        // canvas; without this test PixelOffset would give an offset outside the row or the
        // buffer.
        if (x >= 0 && y >= 0 && x < int(canvas.width) && y < int(canvas.height))
          canvas.pixels[PixelOffset(canvas.width, canvas.height, x, y)] = index;
      }
    }
    // Tested after drawing, so that the end point is drawn and a line of length zero still leaves
    // its dot.
    if (x0 == x1 && y0 == y1) break;
    // One value of e2 decides both steps, so x and y can both move in one round, which makes a
    // diagonal step.
    const int e2 = 2 * error;
    if (e2 >= dy) error += dy, x0 += sx;
    if (e2 <= dx) error += dx, y0 += sy;
  }
}

// A sketch: strokes of short segments in pen grey (1) and black (0, 2 px).
BenchCanvas MakeStrokes() {
  BenchCanvas canvas = MakeWhite("600x704 strokes", 600, 704);
  // A fixed seed gives the same sketch on each run, so times and file sizes can be compared
  // between runs.
  std::mt19937 random(600704);
  for (int stroke = 0; stroke < 120; ++stroke) {
    int x = int(random() % 600), y = int(random() % 704);
    // Every third stroke is black, 40 of the 120; the other 80 are grey and one pixel wide.
    const uint8_t index = stroke % 3 == 0 ? 0 : 1;
    const int thickness = index == 0 ? 2 : 1;
    for (int segment = 0; segment < 40; ++segment) {
      // Each coordinate moves by -10 to 10: the remainder is 0 to 20, less 10.
      const int nx = x + int(random() % 21) - 10, ny = y + int(random() % 21) - 10;
      DrawLine(canvas, x, y, nx, ny, index, thickness);
      x = nx, y = ny;
    }
  }
  return canvas;
}

BenchCanvas MakeNoise() {
  BenchCanvas canvas = MakeWhite("2048x2048 noise", 2048, 2048);
  std::mt19937 random(2048);
  // Takes the low 8 bits of each number, so all 256 indices turn up and deflate finds little to
  // shorten.
  for (uint8_t& b : canvas.pixels) b = static_cast<uint8_t>(random());
  // The casts wrap modulo 256: entry 100 gets blue 100, green 155 and red 700 - 512 = 188.
  for (int i = 0; i < kPaletteEntries; ++i)
    canvas.palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
  return canvas;
}

// ---- ours ----------------------------------------------------------------

void RunOurs(benchmark::State& state, const BenchCanvas* canvas, size_t* file_bytes) {
  // Planning and allocating the work area happen once, before the loop, so the time is that of
  // EncodePng alone.
  PngWorkAreaPlan plan;
  if (!PlanPngWorkArea(canvas->width, canvas->height, &plan)) {
    state.SkipWithError("no plan");
    return;
  }
  std::vector<uint8_t> work(plan.work_bytes);
  size_t length = 0;
  for (auto _ : state) {
    length = EncodePng(canvas->pixels.data(), canvas->width, canvas->height, canvas->palette,
                       work.data(), work.size());
    benchmark::DoNotOptimize(length);
  }
  // A length of 0 means failure. The error mark makes RecordingReporter pass over the run, and
  // main then prints no ratios for this canvas.
  if (length == 0) state.SkipWithError("EncodePng failed");
  *file_bytes = length;
  state.counters["file_bytes"] = double(length);
}

// ---- the stream, into memory as a writer takes it --------------------------

bool AppendPiece(void* out, const uint8_t* bytes, size_t length) {
  // The context is the vector whose address RunStream gave to BeginPngStream; pieces are joined in
  // the order they arrive.
  std::vector<uint8_t>* file = static_cast<std::vector<uint8_t>*>(out);
  file->insert(file->end(), bytes, bytes + length);
  return true;
}

void RunStream(benchmark::State& state, const BenchCanvas* canvas, size_t* file_bytes) {
  const size_t stride = RowStride(canvas->width);
  std::vector<uint8_t> out;
  // Room for twice the pixels and 64 KiB more, 910336 bytes for a 600x704 canvas. Since clear()
  // keeps the capacity, appending within that room never reallocates in the timed loop.
  out.reserve(PixelBytes(canvas->width, canvas->height) * 2 + 65536);
  bool ok = true;
  for (auto _ : state) {
    out.clear();
    PngStream stream;
    uint32_t idat_length = 0;
    bool done =
        BeginPngStream(&stream, canvas->width, canvas->height, canvas->palette, AppendPiece, &out);
    // Feeds the top picture row first, which is the last one in memory: at 600x704 row 0 starts at
    // byte 703 * 600 = 421800. The first failure ends the loop.
    for (uint32_t y = 0; done && y < canvas->height; ++y)
      done = StreamPngRow(&stream, &canvas->pixels[(canvas->height - 1 - y) * stride]);
    if (done) {
      // Each stream ends in exactly one of two ways: finished when all rows went through,
      // abandoned when the start or a row failed.
      done = FinishPngStream(&stream, &idat_length);
    } else {
      AbandonPngStream(&stream);
    }
    // Stays false once any iteration has failed, even if later ones succeed.
    ok = ok && done;
    benchmark::DoNotOptimize(out.data());
  }
  if (!ok) state.SkipWithError("the stream failed");
  *file_bytes = out.size();
  state.counters["file_bytes"] = double(out.size());
}

// ---- libpng --------------------------------------------------------------

void WriteToVector(png_structp png, png_bytep data, png_size_t count) {
  // The pointer is the vector that EncodeWithLibpng passed to png_set_write_fn.
  std::vector<uint8_t>* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + count);
}

// Needed although there is nothing to flush: given a null flush function, libpng falls back to one
// that treats the io pointer as a FILE.
void FlushNothing(png_structp) {}

// One libpng encoding into `out`; false on a libpng error.
bool EncodeWithLibpng(const BenchCanvas& canvas, std::vector<png_bytep>& rows,
                      png_color* colours, std::vector<uint8_t>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // With no error handler of its own, libpng reports an error by jumping back here, so any later
  // failure ends in this branch, which frees both structs. The info test comes first and skips
  // setjmp when there is no info struct.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, WriteToVector, FlushNothing);
  png_set_IHDR(png, info, canvas.width, canvas.height, 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, colours, kPaletteEntries);
  // Puts filter byte 0 before every row, the same input that RunDeflateFloor compresses.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 6);  // what Z_DEFAULT_COMPRESSION means
  // Set outright so that libpng does not choose by filter; deflateInit in the floor uses this
  // strategy too.
  png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

void RunLibpng(benchmark::State& state, const BenchCanvas* canvas, size_t* file_bytes) {
  const size_t stride = RowStride(canvas->width);
  // The row pointers are made once and only read by libpng; the const_cast is there because its
  // interface takes non-const rows.
  std::vector<png_bytep> rows(canvas->height);
  for (uint32_t y = 0; y < canvas->height; ++y)  // top row is the last in memory
    rows[y] = const_cast<png_bytep>(&canvas->pixels[(canvas->height - 1 - y) * stride]);
  png_color colours[kPaletteEntries];
  // Copied by field name because the orders differ: PaletteEntry begins with blue, png_color with
  // red.
  for (int i = 0; i < kPaletteEntries; ++i)
    colours[i] = {canvas->palette[i].red, canvas->palette[i].green, canvas->palette[i].blue};
  std::vector<uint8_t> out;
  out.reserve(PixelBytes(canvas->width, canvas->height) * 2 + 65536);
  bool ok = true;
  for (auto _ : state) {
    out.clear();
    // The call stands left of && so that encoding still runs after an earlier failure.
    ok = EncodeWithLibpng(*canvas, rows, colours, &out) && ok;
    benchmark::DoNotOptimize(out.data());
  }
  if (!ok) state.SkipWithError("libpng failed");
  *file_bytes = out.size();
  state.counters["file_bytes"] = double(out.size());
}

// ---- the floor: deflate alone on the filtered rows -----------------------

void RunDeflateFloor(benchmark::State& state, const BenchCanvas* canvas, size_t* file_bytes) {
  const size_t stride = RowStride(canvas->width);
  std::vector<uint8_t> filtered;
  for (uint32_t y = 0; y < canvas->height; ++y) {
    const uint8_t* row = &canvas->pixels[(canvas->height - 1 - y) * stride];
    // Each row becomes a filter byte 0 and `width` pixels without the padding: 601 * 704 = 423104
    // bytes for the 600x704 canvases.
    filtered.push_back(0);
    filtered.insert(filtered.end(), row, row + canvas->width);
  }
  // compressBound covers the worst case, so a single deflate call with Z_FINISH can take all the
  // input and end the stream.
  std::vector<uint8_t> out(compressBound(filtered.size()));
  size_t produced = 0;
  for (auto _ : state) {
    // Setting up and freeing the zlib state is inside the loop and counts towards the floor.
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) break;
    stream.next_in = filtered.data();
    stream.avail_in = static_cast<uInt>(filtered.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // Anything but Z_STREAM_END is an incomplete stream and counts as 0, which is reported as a
    // failure below.
    produced = result == Z_STREAM_END ? out.size() - stream.avail_out : 0;
    deflateEnd(&stream);
    benchmark::DoNotOptimize(produced);
  }
  if (produced == 0) state.SkipWithError("deflate failed");
  *file_bytes = produced;
  // Named differently from the other counters because this is the bare zlib stream, without the
  // PNG signature and chunks.
  state.counters["zlib_bytes"] = double(produced);
}

// ---- the CRC alone, over 4 MiB (its share of the noise canvas) -----------

void RunCrc(benchmark::State& state, bool ours) {
  std::vector<uint8_t> bytes(4u << 20);
  std::mt19937 random(4);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  for (auto _ : state) {
    const uint32_t crc = ours ? ComputeCrc(bytes.data(), bytes.size())
                              : uint32_t(crc32(0, bytes.data(), uInt(bytes.size())));
    benchmark::DoNotOptimize(crc);
  }
  // Lets the library print a throughput beside the time.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

// ---- one run, then the ratios --------------------------------------------

enum Method { kOurs, kLibpng, kFloor, kStream, kMethods };
// In the order of Method, as main indexes it with the same number that selects the function to
// run.
const char* const kMethodNames[kMethods] = {"ours", "libpng", "deflate_floor", "stream"};

struct Figures {
  double seconds[kMethods] = {0, 0, 0, 0};
  size_t bytes[kMethods] = {0, 0, 0, 0};
};

// Records the adjusted real time of every run under its benchmark name.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  explicit RecordingReporter(OutputOptions options) : ConsoleReporter(options) {}
  std::map<std::string, double> seconds;
  // Names whose median is already in `seconds`, so that a single run reported later cannot replace
  // it.
  std::map<std::string, bool> medians;
  // The median of the repetitions when there are any, else the one run.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // The name as registered, without the repetition and aggregate suffixes, so it matches
      // main's names[c][m].
      const std::string name = run.run_name.function_name;
      // Lets through medians, and plain runs while no median is known; mean, deviation and other
      // aggregates are dropped.
      if (!median && (run.run_type != Run::RT_Iteration || medians.count(name) != 0)) continue;
      if (median) medians[name] = true;
      // The adjusted time is per iteration in the run's own unit: 12.5 ms divided by 1000 is
      // stored as 0.0125 s.
      seconds[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  BuildCrcTable();
  static const BenchCanvas canvases[] = {MakeWhite("600x704 white", 600, 704), MakeStrokes(),
                                         MakeNoise()};
  static Figures figures[3];
  std::vector<std::string> names[3];
  for (int c = 0; c < 3; ++c) {
    const BenchCanvas* canvas = &canvases[c];
    Figures* f = &figures[c];
    for (int m = 0; m < kMethods; ++m) {
      const std::string name = std::string(kMethodNames[m]) + "/" + canvas->name;
      names[c].push_back(name);
      // Registering only stores the function; it runs in RunSpecifiedBenchmarks, after these loops
      // have ended, so canvas, f and m are captured by value.
      benchmark::RegisterBenchmark(name.c_str(), [canvas, f, m](benchmark::State& state) {
        if (m == kOurs) RunOurs(state, canvas, &f->bytes[m]);
        if (m == kLibpng) RunLibpng(state, canvas, &f->bytes[m]);
        if (m == kFloor) RunDeflateFloor(state, canvas, &f->bytes[m]);
        if (m == kStream) RunStream(state, canvas, &f->bytes[m]);
      })->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
    }
  }
  benchmark::RegisterBenchmark("crc/ours 4MiB", [](benchmark::State& s) { RunCrc(s, true); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("crc/zlib crc32 4MiB", [](benchmark::State& s) { RunCrc(s, false); })
      ->Unit(benchmark::kMillisecond);
  // Takes the library's own flags out of argv; whatever is left over is unknown and ends the
  // program with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Colour only on a terminal, so that a saved run reads as plain text.
  RecordingReporter reporter(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_Defaults
                                                    : benchmark::ConsoleReporter::OO_Tabular);
  // Fills reporter.seconds and, through the pointers f, the sizes in `figures`; the table below
  // needs both.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-18s %12s %12s %12s %12s %12s %12s %12s\n", "canvas", "ours/floor", "ours/libpng",
              "stream/ours", "ours bytes", "stream bytes", "libpng bytes", "zlib bytes");
  for (int c = 0; c < 3; ++c) {
    double s[kMethods];
    bool all = true;
    for (int m = 0; m < kMethods; ++m) {
      auto it = reporter.seconds.find(names[c][m]);
      // Once one method is missing `all` stays false, so the next line never reads through an end
      // iterator.
      all = all && it != reporter.seconds.end();
      s[m] = all ? it->second : 0;
    }
    if (!all) continue;  // filtered out or failed
    std::printf("%-18s %12.3f %12.3f %12.3f %12zu %12zu %12zu %12zu\n", canvases[c].name.c_str(),
                s[kOurs] / s[kFloor], s[kOurs] / s[kLibpng], s[kStream] / s[kOurs],
                figures[c].bytes[kOurs], figures[c].bytes[kStream], figures[c].bytes[kLibpng],
                figures[c].bytes[kFloor]);
  }
  return 0;
}
