// The reduction split into parts for several threads (the plan's counting
// and k-means passes, the mapping's bands of rows): whatever the split and whatever
// order the parts run in, the palette and the canvas are the ones the
// calling thread alone makes, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "canvas/colour_reduce.h"
#include "colour_picture.h"

namespace {

// Seeded noise of `colours` distinct values (0: any 24-bit colour), with
// runs of one colour so that the row scan's shortcut is taken too.
Picture Noise(uint32_t width, uint32_t height, uint32_t colours, uint32_t seed) {
  Picture p{width, height, {}};
  std::mt19937 random(seed);
  uint32_t c = 0;
  for (uint32_t i = 0; i < width * height; ++i) {
    if (random() % 4 != 0) c = colours != 0 ? random() % colours * 0x010305u : random() & 0xFFFFFF;
    p.rgb.push_back(c & 0xFFFFFF);
  }
  return p;
}

// Runs the parts on threads of their own, all at once.
void RunOnThreads(void (*work)(void*, uint32_t), void* job, uint32_t parts) {
  std::vector<std::thread> threads;
  for (uint32_t part = 0; part < parts; ++part) threads.emplace_back(work, job, part);
  for (std::thread& t : threads) t.join();
}

// Runs the parts on the calling thread, last first, and notes each.
std::vector<uint32_t> g_ran;
void RunBackwards(void (*work)(void*, uint32_t), void* job, uint32_t parts) {
  for (uint32_t part = parts; part-- > 0;) {
    g_ran.push_back(part);
    work(job, part);
  }
}

std::vector<uint8_t> Map(const Picture& p, uint32_t canvas_width, const ReduceProgress* progress) {
  const TrueColourPicture picture = {p.width, p.height, ReadRow, &p};
  ColourReduction reduction;
  EXPECT_TRUE(PlanColourReduction(picture, &reduction, progress));
  std::vector<uint8_t> canvas(RowStride(canvas_width) * p.height, 0xCD);
  MapColourReduction(picture, &reduction, canvas.data(), canvas_width, progress);
  // The palette after the rows: both must agree.
  const uint8_t* palette = reinterpret_cast<const uint8_t*>(reduction.palette);
  canvas.insert(canvas.end(), palette, palette + sizeof reduction.palette);
  ReleaseColourReduction(&reduction);
  return canvas;
}

TEST(ColourReduceParts, EverySplitWritesTheSameCanvas) {
  const struct {
    const char* what;
    Picture picture;
    uint32_t canvas_width;
  } cases[] = {
      {"exact colours", Noise(640, 480, 200, 1), 640},
      {"few colours, merged", Noise(517, 601, 3000, 2), 520},
      {"many colours, cut", Noise(700, 433, 0, 3), 700},
      {"one row a band and more", Noise(9000, 37, 0, 4), 9000},
      {"a megapixel, its colours counted in parts too", Noise(1031, 1029, 0, 5), 1032},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> alone = Map(c.picture, c.canvas_width, nullptr);
    for (uint32_t parts : {2u, 3u, 15u, 37u, 64u, 1000u}) {
      SCOPED_TRACE(testing::Message() << parts << " parts");
      const ReduceProgress threads = {nullptr, nullptr, RunOnThreads, parts};
      EXPECT_TRUE(Map(c.picture, c.canvas_width, &threads) == alone)
          << "the bands on threads wrote another canvas";
      g_ran.clear();
      const ReduceProgress backwards = {nullptr, nullptr, RunBackwards, parts};
      EXPECT_TRUE(Map(c.picture, c.canvas_width, &backwards) == alone)
          << "the bands run last first wrote another canvas";
      // The mapping's bands, each once, came last: as many as asked, at
      // most one a row and at most 64.
      const uint32_t want = std::min({parts, c.picture.height, 64u});
      ASSERT_GE(g_ran.size(), want);
      std::vector<uint32_t> ran(g_ran.end() - want, g_ran.end());
      std::sort(ran.begin(), ran.end());
      std::vector<uint32_t> each(want);
      for (uint32_t k = 0; k < want; ++k) each[k] = k;
      EXPECT_EQ(ran, each) << "ran " << g_ran.size() << " parts";
    }
  }
}

// Every 24-bit colour once: the palette made for it is nearly a lattice, so
// that many colours lie at equal distances from two or more entries (the
// pens' three among them), and the look-ups of the parted mapping must
// settle each such tie as the one-thread mapping does.
TEST(ColourReduceParts, EveryColourTakesTheEntryOneThreadGivesIt) {
  Picture p{4096, 4096, {}};
  p.rgb.resize(size_t{1} << 24);
  for (uint32_t c = 0; c < p.rgb.size(); ++c) p.rgb[c] = c;
  const std::vector<uint8_t> alone = Map(p, p.width, nullptr);
  const ReduceProgress threads = {nullptr, nullptr, RunOnThreads, 8};
  EXPECT_TRUE(Map(p, p.width, &threads) == alone) << "the parted mapping wrote another canvas";
}

}  // namespace
