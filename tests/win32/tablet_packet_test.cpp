// Packet messages in this process, with a fake WTPacket: the mapping to the
// screen, the cursor, the held buttons, and what bad packets leave alone.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "app/window_win32.h"
#include "canvas/canvas_win32.h"
#include "tablet/tablet_context_win32.h"
#include "tablet/tablet_win32.h"
#include "tablet_support.h"
#include "window_support.h"

namespace {

// The context's output origin and extent, which the mapping reads.
void SetOutputArea(LONG org_x, LONG ext_x, LONG org_y, LONG ext_y) {
  // Writes straight into the stored record and leaves its other fields alone. The arguments go
  // origin, extent for x and then for y, the same order as in the case tables.
  LOGCONTEXTA& record = g_tablet_context.record;
  record.lcOutOrgX = org_x;
  record.lcOutExtX = ext_x;
  record.lcOutOrgY = org_y;
  record.lcOutExtY = ext_y;
}

// A packet that is read moves the current position into previous, so both are checked: a wrong
// previous would start the next line segment in the wrong place.
void ExpectPen(ScreenPoint current, ScreenPoint previous) {
  EXPECT_EQ(g_pen_positions.current.x, current.x);
  EXPECT_EQ(g_pen_positions.current.y, current.y);
  EXPECT_EQ(g_pen_positions.previous.x, previous.x);
  EXPECT_EQ(g_pen_positions.previous.y, previous.y);
}

// GDI may hold drawing calls back in a batch, and the pixels are read directly from memory here;
// without GdiFlush a stroke could be missed. A single byte other than 255 counts as drawn.
bool CanvasIsWhite() {
  GdiFlush();
  const size_t bytes = PixelBytes(g_canvas.width, g_canvas.height);
  for (size_t i = 0; i < bytes; ++i)
    if (g_canvas.pixels[i] != 255) return false;
  return true;
}

// The read is made to fail because only the arguments matter: wParam carries the serial number,
// lParam the context.
TEST(TabletPacket, ReadsThePacketThatTheMessageNames) {
  HWND window = StartPacketWindow();
  g_fake_tablet.packet_result = FALSE;
  HandleTabletPacket(window, 77, 0x4321);
  EXPECT_EQ(g_fake_tablet.last_packet_serial, 77u);
  EXPECT_EQ(g_fake_tablet.last_packet_context, reinterpret_cast<HCTX>(0x4321))
      << "the message's context, not the stored one";
  EndPacketWindow(window);
}

TEST(TabletPacket, MapsToTheScreenAndTheCursorFollows) {
  HWND window = StartPacketWindow();
  // On a 1280 by 1024 screen x is (pk_x - org_x) * 1280 / (ext_x - org_x), and y is the same
  // proportion taken from 1024, as the tablet's y grows upwards. The second case gives 1000 * 1280
  // / 2560 = 500 and 1024 - 2048 * 1024 / 4096 = 512. In the third, dividing by the extent alone
  // would give 593 instead of 640.
  const struct {
    const char* what;
    LONG org_x, ext_x, org_y, ext_y;
    LONG pk_x, pk_y;
    ScreenPoint expected;
    const char* cursor;  // where the program puts it
  } cases[] = {
      {"output area is the screen", 0, 1280, 0, 1024, 300, 724, {300, 300}, "(300, 300)"},
      {"plain proportion", 0, 2560, 0, 4096, 1000, 2048, {500, 512}, "(500, 512)"},
      {"x divisor is extent minus origin", 100, 1380, 0, 1024, 740, 1024, {640, 0}, "(640, 0)"},
      // One below the screen: the system keeps the cursor on it.
      {"y origin", 0, 1280, -24, 1000, 0, -24, {0, 1024}, "(0, 1024)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetOutputArea(c.org_x, c.ext_x, c.org_y, c.ext_y);
    ClearCursorMoves();
    // Taken before the packet, which overwrites it: this is what previous must hold afterwards.
    const ScreenPoint before = g_pen_positions.current;
    PacketMessage(window, 0, c.pk_x, c.pk_y);
    ExpectPen(c.expected, before);
    EXPECT_EQ(CursorMoves(), c.cursor);
  }
  EndPacketWindow(window);
}

TEST(TabletPacket, UnchangedPositionLeavesTheCursorAlone) {
  HWND window = StartPacketWindow();
  PacketMessage(window, 0, 0, 1024);  // (0, 0), where the pen starts out
  ExpectPen({0, 0}, {0, 0});
  EXPECT_EQ(CursorMoves(), "");
  PacketMessage(window, 0, 100, 924);
  EXPECT_EQ(CursorMoves(), "(100, 100)");
  ClearCursorMoves();
  PacketMessage(window, 0, 100, 924);
  EXPECT_EQ(CursorMoves(), "") << "moved although the position did not change";
  EndPacketWindow(window);
}

// While another packet message waits, the cursor is left for the last
// packet of the run, which brings it to the pen whether it moved or not, and
// whether it was read or not.
TEST(TabletPacket, QueuedPacketsLeaveTheCursorToTheLastOfTheRun) {
  HWND window = StartPacketWindow();
  const struct {
    const char* what;
    BOOL last_read;
    ScreenPoint pen;
    const char* cursor;
  } cases[] = {{"the last packet does not move", TRUE, {200, 200}, "(200, 200)"},
               {"the last packet is not read", FALSE, {300, 300}, "(300, 300)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearCursorMoves();
    // Stands in the queue as the packet still to come, so the handler finds it waiting during both
    // calls below.
    ASSERT_TRUE(PostMessageA(window, WT_PACKET, 9, 0x5A5A));
    PacketMessage(window, 0, 100, 924);
    // 1024 - y undoes the flip of the mapping, so the pen lands on c.pen.
    PacketMessage(window, 0, c.pen.x, 1024 - c.pen.y);
    ExpectPen(c.pen, {100, 100});
    EXPECT_EQ(CursorMoves(), "") << "moved while a packet was waiting";
    MSG waiting;
    // Taken out first, as a message loop would do before dispatching it; left in the queue, it
    // would make the last packet look like one with another behind it.
    ASSERT_TRUE(PeekMessageA(&waiting, window, WT_PACKET, WT_PACKET, PM_REMOVE));
    // Same position as the packet before, so the cursor cannot move because of a change. The fake
    // is set by hand since the second case needs a failed read.
    g_fake_tablet.packet = {0, c.pen.x, 1024 - c.pen.y};
    g_fake_tablet.packet_result = c.last_read;
    HandleTabletPacket(window, 9, 0x5A5A);
    EXPECT_EQ(CursorMoves(), c.cursor) << "once, to the pen";
  }
  EndPacketWindow(window);
}

TEST(TabletPacket, ButtonEventsAreHeldUntilReleasedAnywhere) {
  HWND window = StartPacketWindow();
  // An empty client area shows that presses and releases are tracked even where nothing can be
  // drawn.
  g_window.client = {0, 0, 0, 0};  // every position lies outside
  // Steps build on each other, so their order matters. The low word of buttons is the button
  // number and the high word the event; events 0, 3 and 65535 change nothing, and neither do
  // buttons 8 and 65535, which lie past the eight entries of ButtonState.
  const struct {
    const char* what;
    DWORD buttons;
    uint8_t held[kTabletButtons];
  } steps[] = {
      {"press 1", Press(1), {0, 1, 0, 0, 0, 0, 0, 0}},
      {"press 7", Press(7), {0, 1, 0, 0, 0, 0, 0, 1}},
      {"no change of button 1", static_cast<DWORD>(MAKELONG(1, 0)), {0, 1, 0, 0, 0, 0, 0, 1}},
      {"event 3", static_cast<DWORD>(MAKELONG(1, 3)), {0, 1, 0, 0, 0, 0, 0, 1}},
      {"event 65535", static_cast<DWORD>(MAKELONG(7, 0xFFFF)), {0, 1, 0, 0, 0, 0, 0, 1}},
      {"press 8", Press(8), {0, 1, 0, 0, 0, 0, 0, 1}},
      {"press 65535", Press(0xFFFF), {0, 1, 0, 0, 0, 0, 0, 1}},
      {"release 65535", Release(0xFFFF), {0, 1, 0, 0, 0, 0, 0, 1}},
      {"release 1", Release(1), {0, 0, 0, 0, 0, 0, 0, 1}},
      {"release 0, not held", Release(0), {0, 0, 0, 0, 0, 0, 0, 1}},
      {"release 7", Release(7), {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  LONG x = 10;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // x goes from 15 to 65 in steps of 5, so a held button would leave a line if positions outside
    // were drawn.
    PacketMessage(window, step.buttons, x += 5, 500);
    // Compares the whole array, so a change to a neighbouring button fails as well.
    EXPECT_EQ(std::memcmp(ButtonState, step.held, sizeof step.held), 0)
        << "held: " << int(ButtonState[0]) << int(ButtonState[1]) << int(ButtonState[2])
        << int(ButtonState[3]) << int(ButtonState[4]) << int(ButtonState[5]) << int(ButtonState[6])
        << int(ButtonState[7]);
  }
  EXPECT_TRUE(CanvasIsWhite());
  EndPacketWindow(window);
}

TEST(TabletPacket, UnreadPacketsAndZeroSpansChangeNothing) {
  HWND window = StartPacketWindow();
  PacketMessage(window, 0, 200, 824);  // the pen at (200, 200)
  // Equal origin and extent make the divisor zero, so such a packet must be dropped before the
  // division, and with it the button event it carries.
  const struct {
    const char* what;
    BOOL read;
    LONG org_x, ext_x, org_y, ext_y;
  } cases[] = {
      {"WTPacket fails", FALSE, 0, 1280, 0, 1024},
      {"no x span", TRUE, 50, 50, 0, 1024},
      {"no y span", TRUE, 0, 1280, -3, -3},
      {"no span at all", TRUE, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetOutputArea(c.org_x, c.ext_x, c.org_y, c.ext_y);
    ClearCursorMoves();
    // Both position and button differ from the present state, so any use of the packet would show
    // in the checks below.
    g_fake_tablet.packet = {Press(0), 600, 500};
    g_fake_tablet.packet_result = c.read;
    HandleTabletPacket(window, 2, 0x5A5A);
    ExpectPen({200, 200}, {0, 0});
    EXPECT_EQ(CursorMoves(), "");
    EXPECT_EQ(ButtonState[0], 0);
  }
  // The next packet that is read follows on from the last one read.
  g_tablet_context.record.lcOutOrgX = g_tablet_context.record.lcOutOrgY = 0;
  // Restores a usable area. Previous must then be (200, 200), with no trace of the four dropped
  // packets.
  g_tablet_context.record.lcOutExtX = 1280;
  g_tablet_context.record.lcOutExtY = 1024;
  ClearCursorMoves();
  PacketMessage(window, 0, 250, 824);
  ExpectPen({250, 200}, {200, 200});
  EXPECT_EQ(CursorMoves(), "(250, 200)");
  EXPECT_TRUE(CanvasIsWhite());
  EndPacketWindow(window);
}

TEST(TabletPacket, HugeCoordinatesWrapAndDrawNothing) {
  HWND window = StartPacketWindow();
  g_window.screen_width = 800;
  g_window.screen_height = 600;
  LOGCONTEXTA& record = g_tablet_context.record;
  record.lcOutOrgX = 100;
  record.lcOutExtX = 1100;
  record.lcOutOrgY = 0;
  record.lcOutExtY = 600;
  // The spans are 1000 and 600, and the products wrap at 32 bits. For pk_x 99, -1 * 800 becomes
  // 4294966496, and divided by 1000 gives 4294966. For pk_y INT_MAX, the product wraps to
  // 4294966696, divided by 600 gives 7158277, and 600 minus that is -7157677.
  const struct {
    LONG pk_x, pk_y;
    ScreenPoint expected;
  } cases[] = {
      {99, 0, {4294966, 600}},  // one unit left of the origin: unsigned arithmetic
      {INT_MAX, INT_MIN, {4294886, 600}},
      {INT_MIN, INT_MAX, {4294887, -7157677}},
      {100, 601, {0, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pk_x << ", " << c.pk_y);
    const ScreenPoint before = g_pen_positions.current;
    PacketMessage(window, Press(0), c.pk_x, c.pk_y);
    ExpectPen(c.expected, before);
    // Lets go at the same place, so each case begins with the button up and the pen where the last
    // one left it.
    PacketMessage(window, Release(0), c.pk_x, c.pk_y);
  }
  EXPECT_TRUE(CanvasIsWhite());
  EndPacketWindow(window);
}

TEST(TabletPacket, WhileMinimisedTheCursorMovesAndNothingIsDrawn) {
  HWND window = StartPacketWindow();
  ShowWindow(window, SW_MINIMIZE);
  // A minimised window has an empty client area, and the handler reads the copy in g_window, which
  // has to be refreshed by hand here.
  GetClientRect(window, &g_window.client);  // as WM_SIZE does
  EXPECT_EQ(g_window.client.right, 0);
  PacketMessage(window, Press(0), 100, 900);
  // Carries no release, so button 0 stays held while the pen moves. The mapping uses the screen
  // and not the client area, so the cursor still follows: 1024 - 900 = 124.
  PacketMessage(window, 0, 140, 900);
  EXPECT_EQ(CursorMoves(), "(100, 124) (140, 124)");
  EXPECT_EQ(ButtonState[0], 1);
  EXPECT_TRUE(CanvasIsWhite());
  EndPacketWindow(window);
}

}  // namespace
