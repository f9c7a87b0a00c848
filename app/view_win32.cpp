/*
 * Fits the window to the canvas and shows the part of it that the scroll position selects. FitView
 * takes the sizes and the placement from ComputeViewFit, sets up the bars and goes back to the top
 * left corner; ScrollView then moves one axis at a time. The offsets and the bars' records are
 * shared in g_view, and CopyViewToWindow copies from the offsets for paints and scrolls alike.
 */
#include "app/view_win32.h"

#include "app/view.h"
#include "canvas/canvas_win32.h"

View g_view = {static_cast<uint16_t>(kStartCanvasWidth),
               static_cast<uint16_t>(kStartCanvasHeight),
               0,
               0,
               {},
               {}};

static FitMetrics ReadFitMetrics() {
  FitMetrics m;
  m.dlg_frame_x = GetSystemMetrics(SM_CXDLGFRAME);
  m.dlg_frame_y = GetSystemMetrics(SM_CYDLGFRAME);
  m.caption = GetSystemMetrics(SM_CYCAPTION);
  m.maximized_x = GetSystemMetrics(SM_CXMAXIMIZED);
  m.maximized_y = GetSystemMetrics(SM_CYMAXIMIZED);
  m.frame_x = GetSystemMetrics(SM_CXFRAME);
  m.frame_y = GetSystemMetrics(SM_CYFRAME);
  m.hscroll_height = GetSystemMetrics(SM_CYHSCROLL);
  m.vscroll_width = GetSystemMetrics(SM_CXVSCROLL);
  return m;
}

static void SetBarRecord(HWND window, int bar, SCROLLINFO* record, int32_t extent, uint16_t page) {
  *record = {};
  record->cbSize = sizeof(SCROLLINFO);
  record->fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
  record->nMin = 0;
  // nMax is inclusive: a canvas 1000 wide has the range 0 to 999, and with a page of 800 the bar's
  // last position is 200.
  record->nMax = extent - 1;
  record->nPage = page;
  record->nPos = 0;
  SetScrollInfo(window, bar, record, TRUE);
}

void FitView(HWND window) {
  const ViewFit fit = ComputeViewFit(g_canvas.width, g_canvas.height, ReadFitMetrics());
  g_view.width = fit.view_width;
  g_view.height = fit.view_height;

  LONG style = GetWindowLongA(window, GWL_STYLE) & ~(WS_HSCROLL | WS_VSCROLL);
  if (fit.horizontal_bar) style |= WS_HSCROLL;
  if (fit.vertical_bar) style |= WS_VSCROLL;
  SetWindowLongA(window, GWL_STYLE, style);
  // The changed bar styles take effect only with SWP_FRAMECHANGED; the size and the place are left
  // to MoveWindow.
  SetWindowPos(window, nullptr, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
  MoveWindow(window, fit.x, fit.y, fit.width, fit.height, TRUE);

  if (fit.horizontal_bar)
    SetBarRecord(window, SB_HORZ, &g_view.horizontal_bar, g_canvas.width, g_view.width);
  if (fit.vertical_bar)
    SetBarRecord(window, SB_VERT, &g_view.vertical_bar, g_canvas.height, g_view.height);
  // Both offsets are cleared, bar or no bar, so that a smaller canvas is not shown from a position
  // in the larger one.
  g_view.vertical_offset = 0;
  g_view.horizontal_offset = 0;
}

void CopyViewToWindow(HDC window_dc, bool reload_palette) {
  if (g_canvas.dc == nullptr) return;  // the first paint comes before the canvas
  if (reload_palette) LoadCanvasColours();
  BitBlt(window_dc, 0, 0, g_view.width, g_view.height, g_canvas.dc, g_view.horizontal_offset,
         g_view.vertical_offset, SRCCOPY);
}

void ScrollView(HWND window, ScrollAxis axis, unsigned code, unsigned thumb) {
  const bool vertical = axis == ScrollVertical;
  SCROLLINFO* record = vertical ? &g_view.vertical_bar : &g_view.horizontal_bar;
  const uint32_t extent = static_cast<uint32_t>(vertical ? g_canvas.height : g_canvas.width);
  const uint32_t page = vertical ? g_view.height : g_view.width;

  // The record holds the position and the offset follows it. CopyViewToWindow reads only the
  // offset, so that must be set before the copy below.
  record->nPos = ComputeScrollPosition(record->nPos, extent, page, code, thumb);
  if (vertical) {
    g_view.vertical_offset = static_cast<uint16_t>(record->nPos);
  } else {
    g_view.horizontal_offset = static_cast<uint16_t>(record->nPos);
  }
  SetScrollInfo(window, vertical ? SB_VERT : SB_HORZ, record, TRUE);

  // Shown at once, without waiting for a paint; the colour table is the one
  // the last paint loaded.
  HDC window_dc = GetDC(window);
  CopyViewToWindow(window_dc, false);
  ReleaseDC(window, window_dc);
}
