// Strokes drawn by packet messages into a real window and the canvas, with a
// fake WTPacket: which pen, where, and what the ends of a stroke draw.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/window_win32.h"
#include "canvas/canvas_win32.h"
#include "common/view_win32.h"
#include "tablet/strokes_win32.h"
#include "tablet/tablet_context_win32.h"
#include "tablet/tablet_win32.h"
#include "tablet_support.h"

namespace {

// Sends packets to a real window through a fake WTPacket and reads back which palette index the
// canvas pixels hold. A moving packet joins its point to the last one with the pen chosen from
// ButtonState and Shift, so a typical stroke is a press, one or more moves and a release, followed
// by a look at a run of pixels or a count. Tests fill the canvas with an unused index where 255,
// the index of both a blank canvas and the eraser, would hide a result. The last point and
// ButtonState carry over from packet to packet, so their order matters.
const uint8_t kBackground = 7;  // no pen writes it

uint8_t CanvasAt(int x, int y) {
  GdiFlush();
  return g_canvas.pixels[PixelOffset(g_canvas.width, g_canvas.height, x, y)];
}

void FillCanvas(uint8_t index) {
  GdiFlush();
  std::memset(g_canvas.pixels, index, PixelBytes(g_canvas.width, g_canvas.height));
}

// The canvas row from x0 to x1 (exclusive) as "bg", or a list of the
// indexes found, to compare with an expected run.
std::string RowRun(int y, int x0, int x1) {
  std::string run;
  // Writes an index and a space for each pixel, the last included, so that runs from Repeat can be
  // joined with + and compared as text.
  for (int x = x0; x < x1; ++x) run += std::to_string(CanvasAt(x, y)) + " ";
  return run;
}

std::string Repeat(uint8_t index, int count) {
  std::string run;
  for (int i = 0; i < count; ++i) run += std::to_string(index) + " ";
  return run;
}

// Pixels of the whole canvas that hold the index.
int CanvasCount(uint8_t index) {
  GdiFlush();
  int count = 0;
  const size_t bytes = PixelBytes(g_canvas.width, g_canvas.height);
  for (size_t i = 0; i < bytes; ++i) count += g_canvas.pixels[i] == index;
  return count;
}

// Rows of column x, from y0 to y1, that hold the index.
int RowsWith(uint8_t index, int x, int y0, int y1) {
  int rows = 0;
  for (int y = y0; y < y1; ++y) rows += CanvasAt(x, y) == index;
  return rows;
}

void HoldShift(bool held) {
  // Starts from a table with no key down, so false also lets go of other keys. The window
  // procedure sees this state because it runs on the same thread.
  BYTE keys[256] = {};
  if (held) keys[VK_SHIFT] = keys[VK_LSHIFT] = 0x80;
  SetKeyboardState(keys);
}

TEST(TabletStroke, ButtonZeroDrawsGreyIntoWindowAndCanvas) {
  HWND window = StartPacketWindow();
  PacketAtClient(window, Press(0), 10, 10);
  PacketAtClient(window, 0, 20, 10);
  // Of the pixels 9 to 20, 10 to 19 are inked: GDI draws a line up to its end point but not the
  // point itself.
  EXPECT_EQ(RowRun(10, 9, 21), "255 " + Repeat(1, 10) + "255 ") << "end point excluded";
  EXPECT_EQ(CanvasAt(15, 9), 255);
  EXPECT_EQ(CanvasAt(15, 11), 255);
  HDC dc = GetDC(window);
  EXPECT_EQ(GetPixel(dc, 15, 10), RGB(0x78, 0x78, 0x78)) << "shows in the window at once";
  ReleaseDC(window, dc);
  EndPacketWindow(window);
}

TEST(TabletStroke, CanvasSegmentIsOffsetByTheView) {
  HWND window = StartPacketWindow();
  g_view.horizontal_offset = 48;
  g_view.vertical_offset = 96;
  PacketAtClient(window, Press(0), 10, 10);
  PacketAtClient(window, 0, 20, 10);
  // The client point (10, 10) lands at 10 + 48 = 58 across and 10 + 96 = 106 down, so the ink runs
  // from 58 to 67 in row 106.
  EXPECT_EQ(RowRun(106, 57, 69), "255 " + Repeat(1, 10) + "255 ");
  EXPECT_EQ(RowRun(10, 9, 21), Repeat(255, 12)) << "not at the client position";
  EndPacketWindow(window);
}

TEST(TabletStroke, HeldButtonsAndShiftChooseThePen) {
  HWND window = StartPacketWindow();
  const struct {
    const char* what;
    uint8_t held[kTabletButtons];
    bool shift;
    uint8_t expected;  // canvas index along the segment
  } cases[] = {
      {"none", {0}, false, kBackground},
      {"none, Shift", {0}, true, kBackground},
      {"0", {1}, false, 1},
      {"0, Shift: eraser", {1}, true, 255},
      {"1", {0, 1}, false, 255},
      {"1, Shift: pen", {0, 1}, true, 1},
      {"0 and 1", {1, 1}, false, 255},
      {"0 and 1, Shift", {1, 1}, true, 1},
      {"2", {0, 0, 1}, false, 0},
      {"2, Shift", {0, 0, 1}, true, 0},
      {"0 and 2", {1, 0, 1}, false, 0},
      {"0, 1 and 2, Shift", {1, 1, 1}, true, 0},
      {"3 to 7 only", {0, 0, 0, 1, 1, 1, 1, 1}, false, kBackground},
  };
  // The table sets an order: button 2 draws black whatever else is held, then button 1 outranks
  // button 0, and Shift swaps pen and eraser but leaves black as it is.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FillCanvas(kBackground);
    // Moves the last point to (30, 100) while no button is held. With ButtonState set before it,
    // this packet would draw a segment of its own.
    PacketAtClient(window, 0, 30, 100);
    std::memcpy(ButtonState, c.held, sizeof ButtonState);
    HoldShift(c.shift);
    PacketAtClient(window, 0, 90, 100);
    HoldShift(false);
    std::memset(ButtonState, 0, sizeof ButtonState);
    EXPECT_EQ(CanvasAt(60, 100), c.expected);
  }
  EndPacketWindow(window);
}

TEST(TabletStroke, PressDrawsOnlyAtItsOwnPoint) {
  HWND window = StartPacketWindow();
  const struct {
    const char* what;
    UINT button;
  } cases[] = {{"button 0", 0},
               {"button 1", 1},
               {"button 2", 2},
               {"button 3: no pen", 3},
               {"button 65535: no pen", 0xFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(ButtonState, 0, sizeof ButtonState);
    PacketAtClient(window, 0, 40, 50);
    FillCanvas(kBackground);
    ButtonState[0] = 1;  // a moving packet would draw from (40, 50)
    PacketAtClient(window, Press(c.button), 120, 50);
    // Stops short of 120 because the press inks its own point, and the 16-pixel eraser of button 1
    // reaches back about 8 pixels from there.
    EXPECT_EQ(RowRun(50, 52, 110), Repeat(kBackground, 58)) << "drawn from the previous point";
    PacketAtClient(window, Release(c.button), 120, 50);
  }
  EndPacketWindow(window);
}

TEST(TabletStroke, ReleaseDrawsOnlyWithAnotherButtonHeld) {
  HWND window = StartPacketWindow();
  FillCanvas(kBackground);
  PacketAtClient(window, Press(0), 10, 60);
  PacketAtClient(window, Release(0), 40, 60);
  EXPECT_EQ(CanvasAt(25, 60), kBackground) << "the released button draws nothing";
  PacketAtClient(window, Press(0), 10, 70);
  PacketAtClient(window, Press(1), 10, 70);
  // Button 1 no longer counts when the pen is chosen, so the segment gets the grey of button 0 and
  // not the eraser.
  PacketAtClient(window, Release(1), 40, 70);
  EXPECT_EQ(CanvasAt(25, 70), 1) << "button 0 still held";
  EndPacketWindow(window);
}

TEST(TabletStroke, LeavingTheClientAreaSkipsTheWayOutAndBack) {
  HWND window = StartPacketWindow();
  const RECT client = g_window.client;
  const struct {
    const char* what;
    int out_x, out_y;
  } exits[] = {
      {"left", -20, 30}, {"right", client.right + 5, 30},    {"right edge", client.right, 30},
      {"top", 40, -1},   {"bottom edge", 40, client.bottom},
  };
  // A RECT's right and bottom lie just outside it, so client.right and client.bottom are the
  // nearest points on those sides that count as having left.
  for (const auto& e : exits) {
    SCOPED_TRACE(e.what);
    FillCanvas(kBackground);
    PacketAtClient(window, Press(0), 10, 30);
    PacketAtClient(window, 0, 30, 30);
    PacketAtClient(window, 0, e.out_x, e.out_y);
    // Gives the stroke a new starting point and draws nothing; the move after it inks 50 to 69.
    PacketAtClient(window, 0, 50, 30);  // first packet back
    PacketAtClient(window, 0, 70, 30);
    PacketAtClient(window, Release(0), 70, 30);
    EXPECT_EQ(RowRun(30, 10, 30), Repeat(1, 20));
    EXPECT_EQ(RowRun(30, 30, 50), Repeat(kBackground, 20)) << "drawn on the way out or back";
    EXPECT_EQ(RowRun(30, 50, 70), Repeat(1, 20)) << "the stroke goes on";
    // The two inked runs of 20 make 40, so a count over the whole canvas rules out ink anywhere
    // else.
    EXPECT_EQ(CanvasCount(1), 40) << "drawn towards or from the outside point";
  }
  EndPacketWindow(window);
}

TEST(TabletStroke, PenAndEraserWidthsCycle) {
  HWND window = StartPacketWindow();
  const struct {
    void (*step)();
    uint8_t pen_width, eraser_width;
    uint8_t pen_index;
  } steps[] = {
      {nullptr, 1, 16, 1},         {CyclePenWidth, 2, 16, 0},   {CyclePenWidth, 1, 16, 1},
      {CycleEraserWidth, 1, 4, 1}, {CycleEraserWidth, 1, 8, 1}, {CycleEraserWidth, 1, 16, 1},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(testing::Message()
                 << "pen " << int(s.pen_width) << ", eraser " << int(s.eraser_width));
    if (s.step != nullptr) s.step();
    EXPECT_EQ(PenWidth, s.pen_width);
    EXPECT_EQ(EraserWidth, s.eraser_width);
    FillCanvas(kBackground);
    PacketAtClient(window, Press(0), 20, 100);
    PacketAtClient(window, 0, 100, 100);
    PacketAtClient(window, Release(0), 100, 100);
    EXPECT_EQ(CanvasAt(60, 100), s.pen_index);
    EXPECT_EQ(RowsWith(s.pen_index, 60, 60, 140), s.pen_width);
    PacketAtClient(window, Press(1), 20, 160);
    PacketAtClient(window, 0, 100, 160);
    PacketAtClient(window, Release(1), 100, 160);
    EXPECT_EQ(RowsWith(255, 60, 140, 180), s.eraser_width);
  }
  EndPacketWindow(window);
}

TEST(TabletStroke, PaletteIsReloadedBeforeEachStroke) {
  HWND window = StartPacketWindow();
  // The grey-palette sort: entry i holds grey i.
  for (int i = 0; i < 256; ++i) {
    const BYTE grey = static_cast<BYTE>(i);
    g_canvas.info.colours[i] = {grey, grey, grey, 0};
  }
  PacketAtClient(window, Press(0), 10, 40);
  PacketAtClient(window, 0, 40, 40);
  EXPECT_EQ(CanvasAt(20, 40), 0x78);
  // Moves the pen's colour from entry 0x78 to entry 9 in mid-stroke. No press follows, so the next
  // segment comes out as 9 only if the colour table is taken up again before that segment.
  g_canvas.info.colours[0x78] = {1, 2, 3, 0};
  g_canvas.info.colours[9] = {0x78, 0x78, 0x78, 0};
  PacketAtClient(window, 0, 70, 40);
  EXPECT_EQ(CanvasAt(50, 40), 9) << "the pen met the old colour table";
  EndPacketWindow(window);
}

TEST(TabletStroke, CanvasIsNotWrittenBeyondItsEdge) {
  HWND window = StartPacketWindow();
  ShowWindow(window, SW_MAXIMIZE);
  // The packet at x = 690 has to count as inside the client area, or its segment would be skipped
  // like one that leaves the window.
  GetClientRect(window, &g_window.client);
  ASSERT_GT(g_window.client.right, 700);
  FillCanvas(kBackground);
  PacketAtClient(window, Press(0), 580, 10);
  PacketAtClient(window, 0, 690, 10);
  EXPECT_EQ(RowRun(10, 580, 600), Repeat(1, 20));
  // Ink past x = 599 would run on by 690 - 600 = 90 pixels, within the 100 compared. Row 9 is the
  // one to look at because in a bottom-up bitmap the row above comes next in memory.
  EXPECT_EQ(RowRun(9, 0, 100), Repeat(kBackground, 100)) << "ran on into the next row";
  HDC dc = GetDC(window);
  EXPECT_EQ(GetPixel(dc, 650, 10), RGB(0x78, 0x78, 0x78)) << "the window shows it all";
  ReleaseDC(window, dc);
  EndPacketWindow(window);
}

}  // namespace
