#include "common/view.h"

#include <gtest/gtest.h>

namespace {

// A 1280 x 1024 work area; the window's frame adds 6 x 25, each scroll bar 16.
FitArea ScreenArea() {
  FitArea a;
  a.left = 0;
  a.top = 0;
  a.right = 1280;
  a.bottom = 1024;
  a.frame_width = 6;
  a.frame_height = 25;
  a.hscroll_height = 16;
  a.vscroll_width = 16;
  return a;
}

struct FitCase {
  const char* what;
  uint32_t canvas_width, canvas_height;
  uint16_t view_width, view_height;
  bool horizontal_bar, vertical_bar;
  int32_t x, width, height;
};

TEST(ViewFit, FitsTheCanvasToTheAvailableArea) {
  const FitCase cases[] = {
      {"fits", 600, 704, 600, 704, false, false, 674, 606, 729},
      {"wider only", 2000, 500, 1274, 500, true, false, 0, 1280, 541},
      {"wider, and the bar makes it too tall", 2000, 990, 1258, 983, true, true, 0, 1280, 1024},
      {"taller only", 500, 2000, 500, 999, false, true, 758, 522, 1024},
      {"taller, and the bar makes it too wide", 1270, 2000, 1258, 983, true, true, 0, 1280, 1024},
      {"both", 3000, 3000, 1258, 983, true, true, 0, 1280, 1024},
      {"smallest", 1, 1, 1, 1, false, false, 1273, 7, 26},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ViewFit fit = ComputeViewFit(c.canvas_width, c.canvas_height, ScreenArea());
    EXPECT_EQ(fit.view_width, c.view_width);
    EXPECT_EQ(fit.view_height, c.view_height);
    EXPECT_EQ(fit.horizontal_bar, c.horizontal_bar);
    EXPECT_EQ(fit.vertical_bar, c.vertical_bar);
    EXPECT_EQ(fit.x, c.x);
    EXPECT_EQ(fit.y, 0);
    EXPECT_EQ(fit.width, c.width);
    EXPECT_EQ(fit.height, c.height);
    // The right edge lies on the available width whatever the canvas.
    EXPECT_EQ(fit.x + fit.width, 1280);
  }
}

// A work area that leaves room for a task bar on the left and one at the
// top (x 100 to 900, y 40 to 640): the window lies wholly inside it, at its
// top right, however large the canvas; a frame larger than the area leaves
// a View of one pixel instead of wrapping round.
TEST(ViewFit, KeepsTheWholeWindowInsideAnOffsetWorkArea) {
  FitArea area = ScreenArea();
  area.left = 100;
  area.top = 40;
  area.right = 900;
  area.bottom = 640;
  area.frame_width = 8;
  area.frame_height = 30;
  const struct {
    uint32_t canvas_width, canvas_height;
    uint16_t view_width, view_height;
  } cases[] = {{600, 500, 600, 500}, {1900, 1500, 776, 554}, {600, 704, 600, 570},
               {792, 200, 792, 200}, {793, 200, 792, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.canvas_width << " x " << c.canvas_height);
    const ViewFit fit = ComputeViewFit(c.canvas_width, c.canvas_height, area);
    EXPECT_EQ(fit.view_width, c.view_width);
    EXPECT_EQ(fit.view_height, c.view_height);
    EXPECT_EQ(fit.x + fit.width, 900);
    EXPECT_EQ(fit.y, 40);
    EXPECT_GE(fit.x, 100);
    EXPECT_LE(fit.y + fit.height, 640);
  }
  area.right = 104;
  area.bottom = 60;
  const ViewFit tiny = ComputeViewFit(3000, 3000, area);
  EXPECT_EQ(tiny.view_width, 1);
  EXPECT_EQ(tiny.view_height, 1);
}

struct ScrollCase {
  unsigned code;
  int32_t position;
  unsigned thumb;
  int32_t expected;
};

TEST(ViewScroll, EveryCodeClampsAsTheBarsDo) {
  // Canvas extent 3000, page 600: the last position is 2400.
  const ScrollCase cases[] = {
      {0, 0, 0, 0},          {0, 5, 0, 4},           // SB_LINEUP
      {1, 2399, 0, 2400},    {1, 2400, 0, 2400},     // SB_LINEDOWN
      {2, 1000, 0, 400},     {2, 599, 0, 0},         // SB_PAGEUP
      {3, 1000, 0, 1600},    {3, 2000, 0, 2400},     // SB_PAGEDOWN
      {4, 7, 123, 123},      {5, 7, 65535, 65535},   // thumb, not clamped
      {6, 1234, 0, 0},       {7, 12, 0, 2400},       // SB_TOP, SB_BOTTOM
      {998, 30, 0, 0},       {998, 100, 0, 52},      // key A or W
      {999, 2390, 0, 2400},  {999, 0, 0, 48},        // key S or Z
      {8, 777, 0, 777},      {1234, 777, 0, 777},    // SB_ENDSCROLL, others
  };
  for (const ScrollCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " at " << c.position);
    EXPECT_EQ(ComputeScrollPosition(c.position, 3000, 600, c.code, c.thumb), c.expected);
  }
}

}  // namespace
