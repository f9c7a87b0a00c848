// Where a large true-colour paste's time goes on the save worker, step by
// step: the copy of the clipboard's block into pages of its own, the check
// for alpha, each step of the colour plan, the new surface, the mapping, and
// the whole of DrawPictureRows as the paste runs it. The picture is seeded
// noise (the plan's longest case: every histogram cell occupied), 24 bits
// or 32 with a zero fourth byte, 8000 x 6000 unless given. Figures only;
// run by hand under Wine:
//
//     wine build/win32/bench/paste_bench.exe [WIDTH HEIGHT [ROUNDS [PARTS]]]
//
// The steps of the plan are timed one by one through the reduction's and
// the bitmap reader's own sources, compiled into this program; the whole
// plan is timed as well, so that the two can be compared.

// The portable sources come before windows.h, whose macros (near) they
// would trip over.
#include "canvas/colour_reduce.cpp"
#include "import/packed_dib.cpp"
// clang-format off
#include <windows.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "canvas/canvas_win32.h"
#include "import/picture_win32.h"

static LARGE_INTEGER g_frequency;

static double Now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * 1000.0 / static_cast<double>(g_frequency.QuadPart);
}

// A BITMAPINFOHEADER and `bits`-bit rows of seeded noise, bottom-up.
static std::vector<uint8_t> NoiseDib(uint32_t width, uint32_t height, uint16_t bits) {
  const size_t stride = (size_t{width} * bits / 8 + 3) & ~size_t{3};
  std::vector<uint8_t> dib(40 + stride * height, 0);
  BITMAPINFOHEADER header = {};
  header.biSize = 40;
  header.biWidth = static_cast<LONG>(width);
  header.biHeight = static_cast<LONG>(height);
  header.biPlanes = 1;
  header.biBitCount = bits;
  header.biCompression = BI_RGB;
  std::memcpy(dib.data(), &header, sizeof header);
  uint32_t seed = width * height;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = dib.data() + 40 + y * stride;
    for (uint32_t x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      row[x * bits / 8] = static_cast<uint8_t>(seed >> 24);
      row[x * bits / 8 + 1] = static_cast<uint8_t>(seed >> 16);
      row[x * bits / 8 + 2] = static_cast<uint8_t>(seed >> 8);
    }
  }
  return dib;
}

// The program's runner of parts, as DrawPictureRows hands it to the plan
// (with as many parts as asked, for the steps timed one by one).
static uint32_t g_parts;
static ReduceProgress Cores() { return {nullptr, nullptr, RunPartsOnCores, g_parts}; }

struct Steps {
  double copy, prepare, alpha, exact, few, moments, gather, accumulate, cut, refine, lists, plan,
      surface, map, draw;
  double listed;  // entries in a cell's list, on average
};

static void TimePlanSteps(const TrueColourPicture& picture, Steps* t) {
  const ReduceProgress progress = Cores();
  ColourReduction* r = static_cast<ColourReduction*>(std::calloc(1, sizeof(ColourReduction)));
  ReserveEntries(r);
  r->row = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * picture.width));
  FewColours* few = static_cast<FewColours*>(std::calloc(1, sizeof(FewColours)));
  Moments* moments = static_cast<Moments*>(std::calloc(1, sizeof(Moments)));
  Point* points = static_cast<Point*>(std::malloc(sizeof(Point) * kCells));
  r->search = static_cast<PaletteSearch*>(std::malloc(sizeof(PaletteSearch)));
  double at = Now();
  const auto lap = [&at](double* into) {
    const double now = Now();
    *into += now - at;
    at = now;
  };
  CollectExactColours(picture, r, &progress);
  lap(&t->exact);
  r->colours = 0;
  CountFewColours(picture, r, few, &progress);
  lap(&t->few);
  CountMoments(picture, r, moments, &progress);
  lap(&t->moments);
  const uint32_t count = GatherPoints(*moments, points);
  lap(&t->gather);
  AccumulateMoments(moments);
  lap(&t->accumulate);
  r->colours = CutPalette(*moments, r->palette);
  lap(&t->cut);
  RefinePalette(points, count, r->palette, r->colours, r->search, &progress);
  lap(&t->refine);
  if (progress.parts > 1) r->lists = ListCells(*r->search, progress);
  lap(&t->lists);
  if (r->lists != nullptr) {
    t->listed = static_cast<double>(r->lists->start[kListCells]) / kListCells;
  }
  std::free(points);
  std::free(moments);
  std::free(few);
  ReleaseColourReduction(r);
  std::free(r);
}

static void Print(const char* what, double total, int rounds) {
  std::printf("  %-34s %8.1f ms\n", what, total / rounds);
}

int main(int argc, char** argv) {
  QueryPerformanceFrequency(&g_frequency);
  const uint32_t width = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[1])) : 8000;
  const uint32_t height = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 6000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  g_parts = argc > 4 ? static_cast<uint32_t>(std::atoi(argv[4])) : CoreCount();
  std::printf("%u x %u noise, %u parts, mean of %d rounds\n", width, height, g_parts, rounds);
  for (const uint16_t bits : {uint16_t{24}, uint16_t{32}}) {
    const std::vector<uint8_t> dib = NoiseDib(width, height, bits);
    const ReduceProgress progress = Cores();
    Steps t = {};
    for (int round = 0; round < rounds; ++round) {
      double at = Now();
      uint8_t* bytes = AllocatePages(dib.size());
      CopyOnCores(bytes, dib.data(), dib.size());
      t.copy += Now() - at;
      DibLayout layout;
      if (bytes == nullptr || ReadDibHeader(bytes, dib.size(), &layout) != DibUsable) return 1;
      const uint8_t* rows = bytes + layout.header_bytes;
      const size_t row_bytes = dib.size() - layout.header_bytes;

      // The alpha check and the plan, as the paste prepares the picture.
      DibPicture* picture = static_cast<DibPicture*>(std::malloc(sizeof(DibPicture)));
      at = Now();
      PrepareDibPicture(layout, rows, row_bytes, picture, &progress);
      t.prepare += Now() - at;
      at = Now();
      AnyAlpha(*picture);
      t.alpha += Now() - at;
      // The plan's steps one by one, then the whole plan again.
      TimePlanSteps(PictureOf(picture), &t);
      ReleaseDibPicture(picture);
      at = Now();
      PlanColourReduction(PictureOf(picture), &picture->reduction, &progress);
      t.plan += Now() - at;

      at = Now();
      MadeSurface surface = {};
      MakeSurface(static_cast<int32_t>(width), static_cast<int32_t>(height), &surface);
      t.surface += Now() - at;
      at = Now();
      PaletteEntry palette[kPaletteEntries];
      CopyDibPicture(picture, palette, surface.pixels, width, &progress);
      t.map += Now() - at;
      ReleaseDibPicture(picture);
      FreeMadeSurface(&surface);
      std::free(picture);

      // All of it as the paste's worker runs it.
      PictureWork* work = MakePictureWork();
      at = Now();
      DrawPictureRows(layout, rows, row_bytes, width, work);
      t.draw += Now() - at;
      FreePictureWork(work);
      FreePages(bytes);
    }
    std::printf("%u bits a pixel:\n", bits);
    Print("copy of the block into pages", t.copy, rounds);
    Print("prepare: alpha check and plan", t.prepare, rounds);
    Print("  alpha check", t.alpha, rounds);
    Print("  plan: exact colours", t.exact, rounds);
    Print("  plan: few colours", t.few, rounds);
    Print("  plan: moments", t.moments, rounds);
    Print("  plan: points", t.gather, rounds);
    Print("  plan: cumulative moments", t.accumulate, rounds);
    Print("  plan: cut", t.cut, rounds);
    Print("  plan: k-means", t.refine, rounds);
    Print("  plan: lists of cells' entries", t.lists, rounds);
    std::printf("  %-34s %8.1f\n", "    entries a cell", t.listed);
    Print("  plan, whole", t.plan, rounds);
    Print("surface", t.surface, rounds);
    Print("map", t.map, rounds);
    Print("DrawPictureRows, all of the above", t.draw, rounds);
  }
  return 0;
}
