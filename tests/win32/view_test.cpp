// Fitting the window to the canvas and scrolling it, with real windows.
#include <gtest/gtest.h>

#include <cstring>

#include "app/window_win32.h"
#include "canvas/canvas_win32.h"
#include "common/view_win32.h"
#include "window_support.h"

namespace {

RECT WorkArea() {
  RECT work = {};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  return work;
}

void ExpectBarRecord(const SCROLLINFO& record, int max, unsigned page) {
  EXPECT_EQ(record.cbSize, 28u);
  EXPECT_EQ(record.fMask, 15u);
  EXPECT_EQ(record.nMin, 0);
  EXPECT_EQ(record.nMax, max);
  EXPECT_EQ(record.nPage, page);
  EXPECT_EQ(record.nPos, 0);
}

TEST(View, FitTurnsTheBarsOnAndOff) {
  ResetCanvas();
  HWND window = CreateFramedWindow();
  const RECT work = WorkArea();
  const int available_width = work.right - work.left;
  const int available_height = work.bottom - work.top;

  ASSERT_TRUE(RecreateCanvas(available_width * 2, available_height * 2));
  g_view.vertical_offset = 17;
  g_view.horizontal_offset = 23;
  FitView(window);
  const LONG style = GetWindowLongA(window, GWL_STYLE);
  EXPECT_TRUE(style & WS_HSCROLL);
  EXPECT_TRUE(style & WS_VSCROLL);
  EXPECT_LT(g_view.width, g_canvas.width);
  EXPECT_LT(g_view.height, g_canvas.height);
  ExpectBarRecord(g_view.horizontal_bar, g_canvas.width - 1, g_view.width);
  ExpectBarRecord(g_view.vertical_bar, g_canvas.height - 1, g_view.height);
  EXPECT_EQ(g_view.vertical_offset, 0);
  EXPECT_EQ(g_view.horizontal_offset, 0);

  SCROLLINFO bar = {sizeof bar, SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(window, SB_HORZ, &bar));
  EXPECT_EQ(bar.nMax, g_canvas.width - 1);
  EXPECT_EQ(bar.nPage, g_view.width);
  RECT client, outer;
  GetClientRect(window, &client);
  GetWindowRect(window, &outer);
  EXPECT_EQ(client.right, g_view.width) << "the client area is the View";
  EXPECT_EQ(client.bottom, g_view.height);
  // The whole window, bars and all, lies on the work area, at its top right.
  EXPECT_EQ(outer.right, work.right);
  EXPECT_EQ(outer.top, work.top);
  EXPECT_EQ(outer.left, work.left) << "as wide as the work area";
  EXPECT_EQ(outer.bottom, work.bottom) << "as high as the work area";

  ASSERT_TRUE(RecreateCanvas(120, 80));
  FitView(window);
  EXPECT_FALSE(GetWindowLongA(window, GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL));
  EXPECT_EQ(g_view.width, 120);
  EXPECT_EQ(g_view.height, 80);
  GetClientRect(window, &client);
  EXPECT_EQ(client.bottom, 80);
  GetWindowRect(window, &outer);
  EXPECT_EQ(outer.right, work.right);
  EXPECT_EQ(outer.top, work.top);

  // A canvas of 1 x 1: the system's smallest window is wider than the View,
  // and still it keeps to the right edge.
  ASSERT_TRUE(RecreateCanvas(1, 1));
  FitView(window);
  GetWindowRect(window, &outer);
  EXPECT_EQ(outer.right, work.right);
  EXPECT_EQ(g_view.width, 1);
  DestroyWindow(window);
}

// The frame paints that reach the system's default handling: under Wine a
// frame with scroll bars costs up to 45 ms a paint.
int g_frame_paints;
using DefaultProcedure = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM);
DefaultProcedure g_default_procedure;

LRESULT WINAPI CountFramePaints(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCPAINT) ++g_frame_paints;
  return g_default_procedure(window, message, wParam, lParam);
}

// The program's own answer to a frame paint, everything else by default.
LRESULT CALLBACK AnswerFramePaints(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCPAINT) return MainWindowProc(window, message, wParam, lParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

// A fit that turns both bars on moves the window and changes its frame
// twice, and still the frame is painted once, at the paint that follows.
TEST(View, FitPaintsTheFrameOnce) {
  ResetCanvas();
  HWND window = CreateFramedWindow();
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AnswerFramePaints));
  g_default_procedure = reinterpret_cast<DefaultProcedure>(
      ReplaceUser32Import("DefWindowProcW", reinterpret_cast<void*>(CountFramePaints)));
  ASSERT_NE(g_default_procedure, nullptr);
  const RECT work = WorkArea();
  ASSERT_TRUE(RecreateCanvas((work.right - work.left) * 2, (work.bottom - work.top) * 2));
  UpdateWindow(window);
  g_frame_paints = 0;
  FitView(window);
  UpdateWindow(window);
  EXPECT_EQ(g_frame_paints, 1);
  EXPECT_TRUE(GetWindowLongA(window, GWL_STYLE) & WS_VSCROLL);
  ReplaceUser32Import("DefWindowProcW", reinterpret_cast<void*>(g_default_procedure));
  DestroyWindow(window);
}

// Each column of the canvas has its own colour, so the colour at the
// window's left edge tells which column the View starts at.
TEST(View, ScrollShowsTheNewPositionAtOnce) {
  ResetCanvas();
  HWND window = CreateFramedWindow();
  const RECT work = WorkArea();
  ASSERT_TRUE(RecreateCanvas(work.right - work.left + 200, 100));
  for (int i = 0; i < 256; ++i) g_canvas.info.colours[i] = {static_cast<BYTE>(i), 0, 0, 0};
  const uint32_t stride = RowStride(g_canvas.width);
  for (int y = 0; y < g_canvas.height; ++y)
    for (int x = 0; x < g_canvas.width; ++x) g_canvas.pixels[y * stride + x] = static_cast<uint8_t>(x);
  FitView(window);
  // One paint loads the colour table; scrolling copies without painting.
  InvalidateRect(window, nullptr, FALSE);
  HDC dc = GetDC(window);
  LoadCanvasColours();
  ValidateRect(window, nullptr);

  ScrollView(window, ScrollHorizontal, 999, 0);  // 48 to the right
  EXPECT_EQ(g_view.horizontal_offset, 48);
  EXPECT_EQ(g_view.horizontal_bar.nPos, 48);
  EXPECT_EQ(GetBValue(GetPixel(dc, 0, 10)), 48) << "the window shows column 48 at once";
  ScrollView(window, ScrollHorizontal, SB_BOTTOM, 0);
  const int last = g_canvas.width - g_view.width;
  EXPECT_EQ(g_view.horizontal_offset, last);
  EXPECT_EQ(GetBValue(GetPixel(dc, 0, 10)), last & 0xFF);
  ScrollView(window, ScrollHorizontal, SB_LINEDOWN, 0);
  EXPECT_EQ(g_view.horizontal_offset, last) << "no step past the last position";
  SCROLLINFO bar = {sizeof bar, SIF_POS, 0, 0, 0, 0, 0};
  GetScrollInfo(window, SB_HORZ, &bar);
  EXPECT_EQ(bar.nPos, last);
  ReleaseDC(window, dc);
  DestroyWindow(window);
}

}  // namespace
