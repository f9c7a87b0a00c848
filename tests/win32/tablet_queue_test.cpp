// The tablet's packet queue: asked to be large at the open, and what the
// program does when packets are lost anyway (a jump in the serials).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window_win32.h"
#include "canvas/canvas_win32.h"
#include "canvas/history_win32.h"
#include "tablet/tablet_binding_win32.h"
#include "tablet/tablet_context_win32.h"
#include "tablet/tablet_win32.h"
#include "tablet_support.h"
#include "window_support.h"

namespace {

// A driver that grants queues of up to g_queue_limit packets.
int g_queue_limit;
std::vector<int> g_sizes_asked;

BOOL WINAPI LimitedQueueSizeSet(HCTX, int size) {
  g_sizes_asked.push_back(size);
  return size >= 1 && size <= g_queue_limit ? TRUE : FALSE;
}

std::string Joined(const std::vector<int>& sizes) {
  std::string text;
  for (int size : sizes) text += (text.empty() ? "" : " ") + std::to_string(size);
  return text;
}

TEST(TabletQueue, TheLargestQueueTheDriverGrantsIsAskedFor) {
  const struct {
    int limit;
    const char* asked;
    int granted;
  } kCases[] = {
      {1024, "1024", 1024},
      {5000, "1024", 1024},
      {100, "1024 512 256 128 64", 64},
      {1, "1024 512 256 128 64 32 16 8 4 2 1", 1},
      {0, "1024 512 256 128 64 32 16 8 4 2 1", 0},  // never granted: the driver's own
  };
  HWND window = StartPacketWindow();
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "driver's limit " << c.limit);
    g_queue_limit = c.limit;
    g_sizes_asked.clear();
    g_tablet_entries[kEntryWTQueueSizeSet].address =
        reinterpret_cast<TabletFunction>(LimitedQueueSizeSet);
    ASSERT_TRUE(OpenTabletContext(window));
    EXPECT_EQ(Joined(g_sizes_asked), c.asked);
    EXPECT_EQ(g_tablet_context.queue_size, c.granted);
  }
  g_tablet_entries[kEntryWTQueueSizeSet].address = nullptr;
  EndPacketWindow(window);
}

// One packet message with the serial given, the pen at a client point.
void PacketWithSerial(HWND window, UINT serial, DWORD buttons, int x, int y) {
  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  g_fake_tablet.packet = {buttons, origin.x + x, 1024 - (origin.y + y)};
  g_fake_tablet.packet_result = TRUE;
  MainWindowProc(window, WT_PACKET, serial, 0x5A5A);
}

int CanvasAt(int x, int y) {
  GdiFlush();
  return g_canvas.pixels[PixelOffset(g_canvas.width, g_canvas.height, x, y)];
}

// The release of a stroke is among the packets lost; the pen then hovers
// elsewhere. Nothing is drawn after the gap: no chord to the hover path,
// no ink along it; the stroke is one finished step, and a new press draws.
TEST(TabletQueue, PacketsLostEndTheStrokeAtTheLastOneRead) {
  HWND window = StartPacketWindow();
  ClearHistory(&g_history);
  PacketWithSerial(window, 1, Press(0), 10, 10);
  PacketWithSerial(window, 2, 0, 60, 10);
  // Serials 3 and 4 are lost: the release at (60, 10) and a hover move.
  PacketWithSerial(window, 5, 0, 60, 80);
  PacketWithSerial(window, 6, 0, 120, 80);
  EXPECT_EQ(CanvasAt(35, 10), 1) << "the stroke before the gap";
  EXPECT_EQ(CanvasAt(60, 40), 255) << "a chord across the gap";
  EXPECT_EQ(CanvasAt(90, 80), 255) << "ink while the pen hovers";
  EXPECT_EQ(ButtonState[0], 0);
  EXPECT_FALSE(g_history.stroke_open) << "the stroke's step is still open";
  EXPECT_EQ(g_history.done, 1u);

  PacketWithSerial(window, 7, Press(0), 10, 120);
  PacketWithSerial(window, 8, 0, 60, 120);
  PacketWithSerial(window, 9, Release(0), 60, 120);
  EXPECT_EQ(CanvasAt(35, 120), 1) << "a new press draws again";
  EXPECT_EQ(g_history.done, 2u);
  ClearHistory(&g_history);
  EndPacketWindow(window);
}

}  // namespace
