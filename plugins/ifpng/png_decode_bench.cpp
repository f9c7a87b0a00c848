// The plug-in's decoder against libpng on the same files, written here with
// libpng: a snapshot as the program saves it, a noise palette picture and an
// interlaced true-colour one. Each decoder allocates its picture every time,
// libpng gives palette indices or BGR rows as ours does. After the runs the
// ratio ours / libpng is printed for each file (below 1: ours is faster).
//   ifpng_decode_bench [--benchmark_repetitions=5] [other benchmark flags]
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "plugins/ifpng/png_decode.h"

namespace {

// The name does double duty: after "ours/" or "libpng/" it names the benchmark, and main builds
// the same strings again to look up the times.
struct BenchFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The io pointer is the vector that Encode gives to png_set_write_fn; libpng calls this for piece
// after piece, so each is appended.
void WriteToMemory(png_structp png, png_bytep data, png_size_t length) {
  std::vector<uint8_t>* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Given instead of null, for which libpng would put in its own flush, one that treats the io
// pointer as a FILE.
void FlushNothing(png_structp) {}

// rows: top-down, packed as PNG wants them.
std::vector<uint8_t> Encode(uint32_t width, uint32_t height, int colour_type, bool interlace,
                            int filters, const std::vector<std::vector<uint8_t>>& rows) {
  std::vector<uint8_t> out;
  std::vector<png_bytep> pointers;
  // png_write_image takes pointers to writable rows, hence the cast. The rows must stay alive
  // until that call is over.
  for (const auto& row : rows) pointers.push_back(const_cast<png_bytep>(row.data()));
  std::vector<png_color> palette(256);
  for (int i = 0; i < 256; ++i) {
    // Entry i is red i, green 255 - i, blue i / 2, so entry 200 is 200, 55, 100.
    palette[i] = {static_cast<png_byte>(i), static_cast<png_byte>(255 - i), static_cast<png_byte>(i / 2)};
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point; without its test files the benchmark
  // has nothing to measure, so it ends.
  if (setjmp(png_jmpbuf(png))) {
    fprintf(stderr, "libpng could not write a benchmark file\n");
    exit(1);
  }
  png_set_write_fn(png, &out, WriteToMemory, FlushNothing);
  png_set_IHDR(png, info, width, height, 8, colour_type,
               interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette.data(), 256);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_write_info(png, info);
  // Takes whole rows and makes the seven Adam7 passes itself when the header asks for interlacing.
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<BenchFile> MakeFiles() {
  std::vector<BenchFile> files;
  // The fixed seed gives the same pictures on every run, so that times of different runs can be
  // compared.
  std::mt19937 random(1);
  {  // A snapshot: white with grey and black strokes, 8-bit palette, filter None.
    const uint32_t w = 600, h = 704;
    std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>(w, 255));
    for (int stroke = 0; stroke < 400; ++stroke) {
      int x = random() % w, y = random() % h;
      const uint8_t ink = stroke % 3 == 0 ? 0 : 1;
      for (int step = 0; step < 200; ++step) {
        // Adding w before the remainder keeps a step to the left from going below 0: from x = 0 a
        // step of -1 gives 599, and from 599 a step of +1 gives 0. The row moves in the same way
        // with h.
        x = (x + static_cast<int>(random() % 3) - 1 + w) % w;
        y = (y + static_cast<int>(random() % 3) - 1 + h) % h;
        rows[y][x] = ink;
      }
    }
    files.push_back({"snapshot_600x704_palette8", Encode(w, h, 3, false, PNG_FILTER_NONE, rows)});
  }
  {  // Noise, 8-bit palette.
    const uint32_t side = 2048;
    std::vector<std::vector<uint8_t>> rows(side, std::vector<uint8_t>(side));
    for (auto& row : rows) {
      for (auto& v : row) v = static_cast<uint8_t>(random());
    }
    files.push_back({"noise_2048x2048_palette8", Encode(side, side, 3, false, PNG_FILTER_NONE, rows)});
  }
  {  // Gradients with some noise, RGB, libpng's choice of filters.
    const uint32_t side = 1024;
    std::vector<std::vector<uint8_t>> rows(side, std::vector<uint8_t>(3 * side));
    for (uint32_t y = 0; y < side; ++y) {
      for (uint32_t x = 0; x < side; ++x) {
        // The cast wraps sums over 255: at x = 1023 the gradient is 255, and noise of 7 gives 262,
        // stored as 6.
        rows[y][3 * x] = static_cast<uint8_t>(x / 4 + random() % 8);
        rows[y][3 * x + 1] = static_cast<uint8_t>(y / 4);
        rows[y][3 * x + 2] = static_cast<uint8_t>((x + y) / 8 + random() % 4);
      }
    }
    // Both files are made from the same rows, so the difference between their times comes from the
    // interlacing.
    files.push_back({"gradient_1024x1024_rgb_interlaced", Encode(side, side, 2, true, PNG_ALL_FILTERS, rows)});
    files.push_back({"gradient_1024x1024_rgb", Encode(side, side, 2, false, PNG_ALL_FILTERS, rows)});
  }
  return files;
}

void* Allocate(void*, size_t bytes) { return malloc(bytes); }
void Release(void*, void* block) { free(block); }

// The file is taken by pointer and must outlive the run; main's vector holds it. Allocation and
// release lie inside the timed loop, as they do for libpng.
void DecodeOurs(benchmark::State& state, const BenchFile* file) {
  const PngAllocator allocator{Allocate, Release, nullptr};
  for (auto _ : state) {
    PngPicture picture;
    if (DecodePng(file->bytes.data(), file->bytes.size(), &allocator, &picture) != kPngOk) {
      state.SkipWithError("our decoder refused the file");
      // SkipWithError does not leave the loop by itself, and the picture has no pixels to read
      // after a refusal.
      return;
    }
    benchmark::DoNotOptimize(picture.pixels[0]);
    ReleasePngPicture(&allocator, &picture);
  }
}

struct MemoryReader {
  const std::vector<uint8_t>* file;
  size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  MemoryReader* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // The position never passes the end of the file, so the subtraction cannot wrap. png_error does
  // not return: it jumps to the setjmp in DecodeWithLibpng.
  if (length > reader->file->size() - reader->at) png_error(png, "read past the end");
  memcpy(out, reader->file->data() + reader->at, length);
  reader->at += length;
}

bool DecodeWithLibpng(const std::vector<uint8_t>& bytes) {
  MemoryReader reader{&bytes, 0};
  std::vector<png_bytep> rows;
  uint8_t* pixels = nullptr;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    free(pixels);
    return false;
  }
  png_set_read_fn(png, &reader, ReadFromMemory);
  png_read_info(png, info);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  // Brings the info up to date with the transformations asked for above; the row size read next
  // must be that of the rows as handed over.
  png_read_update_info(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info), height = png_get_image_height(png, info);
  // Rounds up to a multiple of 4 as our decoder does: 601 bytes would become 604, while 3072
  // stays.
  const size_t stride = (row_bytes + 3) / 4 * 4;
  pixels = static_cast<uint8_t*>(malloc(stride * height));
  // The picture's top row goes to the last place in the block, so libpng writes bottom-up directly
  // and needs no flip afterwards.
  for (size_t y = 0; y < height; ++y) rows.push_back(pixels + (height - 1 - y) * stride);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  benchmark::DoNotOptimize(pixels[0]);
  free(pixels);
  return true;
}

void DecodeLibpng(benchmark::State& state, const BenchFile* file) {
  for (auto _ : state) {
    if (!DecodeWithLibpng(file->bytes)) {
      state.SkipWithError("libpng refused the file");
      return;
    }
  }
}

// Keeps the real time per iteration of every benchmark for the ratio
// table (the median, with --benchmark_repetitions); the library hands its
// results only to a reporter.
std::map<std::string, double> g_times;

struct RatioReporter : benchmark::ConsoleReporter {
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // A failed run leaves no time behind, and main then prints no ratio for that file.
      if (run.error_occurred) continue;
      // Aggregates come after the repetitions they sum up.
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
        // The run name is the same for the repetitions and for their median, so the median, coming
        // last, replaces the time of the last repetition. Without repetitions the single run's
        // time stays.
        g_times[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
    // Passes the runs on, so the usual console table still appears.
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<BenchFile> files = MakeFiles();
  for (const BenchFile& file : files) {
    // The benchmarks keep the address of each file, so the vector must neither grow nor go away
    // before they have run.
    benchmark::RegisterBenchmark(("ours/" + file.name).c_str(), DecodeOurs, &file)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("libpng/" + file.name).c_str(), DecodeLibpng, &file)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n%-36s %10s %10s %8s\n", "file (bytes)", "ours ms", "libpng ms", "ratio");
  for (const BenchFile& file : files) {
    const auto ours = g_times.find("ours/" + file.name), theirs = g_times.find("libpng/" + file.name);
    // A benchmark filter on the command line may leave out one side or both; a ratio needs the two
    // times.
    if (ours == g_times.end() || theirs == g_times.end()) continue;
    printf("%-36s %10.3f %10.3f %8.3f\n", (file.name + " (" + std::to_string(file.bytes.size()) + ")").c_str(),
           ours->second, theirs->second, ours->second / theirs->second);
  }
  benchmark::Shutdown();
  return 0;
}
