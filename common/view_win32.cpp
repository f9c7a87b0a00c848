#include "common/view_win32.h"

#include "common/canvas_record_win32.h"
#include "common/view.h"

View g_view = {static_cast<uint16_t>(kStartCanvasWidth),
               static_cast<uint16_t>(kStartCanvasHeight),
               0,
               0,
               {},
               {}};

// The work area of the window's monitor: the screen less task bars and
// docks; the primary monitor's when the window's cannot be asked.
static RECT ReadWorkArea(HWND window) {
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
  if (monitor != nullptr && GetMonitorInfoA(monitor, &info)) return info.rcWork;
  RECT area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  return area;
}

// What the last fit gave the window, for putting it right when a window
// manager answers the move with another size or place. A window manager
// answers later, through the message loop: it may keep the old size, or
// apply an answer to an earlier request after the last one (seen under
// openbox).
struct WindowFit {
  bool kept;            // checked on every change of the window's place
  RECT window;          // the fitted window rectangle
  RECT work;            // the work area it was fitted to
  int refits_left;      // a window manager that never gives in is left alone
  bool refit_posted;
};

constexpr int kMostRefits = 4;

static WindowFit g_fit;

static void SetBarStyles(HWND window, bool horizontal, bool vertical) {
  LONG style = GetWindowLongA(window, GWL_STYLE) & ~(WS_HSCROLL | WS_VSCROLL);
  if (horizontal) style |= WS_HSCROLL;
  if (vertical) style |= WS_VSCROLL;
  SetWindowLongA(window, GWL_STYLE, style);
  SetWindowPos(window, nullptr, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
}

// Window size minus client size, as the window has them now: the frame that
// the system (or the window manager) really gives it, bars included.
static SIZE MeasureFrame(HWND window) {
  RECT outer, inner;
  GetWindowRect(window, &outer);
  GetClientRect(window, &inner);
  return {(outer.right - outer.left) - inner.right, (outer.bottom - outer.top) - inner.bottom};
}

static void SetBarRecord(HWND window, int bar, SCROLLINFO* record, int32_t extent, uint16_t page) {
  *record = {};
  record->cbSize = sizeof(SCROLLINFO);
  record->fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
  record->nMin = 0;
  record->nMax = extent - 1;
  record->nPage = page;
  record->nPos = 0;
  SetScrollInfo(window, bar, record, TRUE);
}

void FitView(HWND window) {
  g_fit.kept = false;  // the moves below are the fit's own
  const RECT work = ReadWorkArea(window);
  SetBarStyles(window, false, false);
  const SIZE frame = MeasureFrame(window);
  FitArea area = {work.left, work.top, work.right, work.bottom, frame.cx, frame.cy,
                  GetSystemMetrics(SM_CYHSCROLL), GetSystemMetrics(SM_CXVSCROLL)};
  ViewFit fit = ComputeViewFit(g_canvas.width, g_canvas.height, area);
  // The bars are measured once they are on: where the window's client area
  // comes out smaller than the View, the frame is larger than reckoned, and
  // the fit is made again with the difference.
  for (int pass = 0; pass < 3; ++pass) {
    SetBarStyles(window, fit.horizontal_bar, fit.vertical_bar);
    MoveWindow(window, fit.x, fit.y, fit.width, fit.height, TRUE);
    RECT client;
    GetClientRect(window, &client);
    const LONG short_x = static_cast<LONG>(fit.view_width) - client.right;
    const LONG short_y = static_cast<LONG>(fit.view_height) - client.bottom;
    if (short_x <= 0 && short_y <= 0) break;
    if (short_x > 0) area.frame_width += short_x;
    if (short_y > 0) area.frame_height += short_y;
    fit = ComputeViewFit(g_canvas.width, g_canvas.height, area);
  }
  // A window that the system made wider than asked (its smallest size)
  // still keeps its right edge on the work area's.
  RECT outer;
  GetWindowRect(window, &outer);
  if (outer.right != work.right || outer.top != work.top) {
    SetWindowPos(window, nullptr, work.right - (outer.right - outer.left), work.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  GetWindowRect(window, &g_fit.window);
  g_fit.work = work;
  g_fit.refits_left = kMostRefits;
  g_fit.refit_posted = false;
  g_fit.kept = true;
  g_view.width = fit.view_width;
  g_view.height = fit.view_height;

  if (fit.horizontal_bar)
    SetBarRecord(window, SB_HORZ, &g_view.horizontal_bar, g_canvas.width, g_view.width);
  if (fit.vertical_bar)
    SetBarRecord(window, SB_VERT, &g_view.vertical_bar, g_canvas.height, g_view.height);
  g_view.vertical_offset = 0;
  g_view.horizontal_offset = 0;
}

// A window the user maximised or minimised is left as the user wants it; a
// move alone is the user's too, unless it leaves the caption or the close
// box out of reach (above the work area or beyond its right edge).
static bool WindowLeftItsFit(HWND window) {
  if (IsIconic(window) || IsZoomed(window)) return false;
  RECT now;
  GetWindowRect(window, &now);
  const RECT& fit = g_fit.window;
  const bool same_size = now.right - now.left == fit.right - fit.left &&
                         now.bottom - now.top == fit.bottom - fit.top;
  const bool caption_reachable = now.top >= g_fit.work.top && now.right <= g_fit.work.right;
  return !same_size || !caption_reachable;
}

void CheckFittedWindow(HWND window) {
  if (!g_fit.kept || g_fit.refit_posted || g_fit.refits_left == 0) return;
  if (!WindowLeftItsFit(window)) return;
  // Put right once the system has finished this change.
  if (PostMessageW(window, kRefitWindowMessage, 0, 0)) g_fit.refit_posted = true;
}

void RefitWindow(HWND window) {
  g_fit.refit_posted = false;
  if (!g_fit.kept || !WindowLeftItsFit(window)) return;
  --g_fit.refits_left;
  const RECT& fit = g_fit.window;
  g_fit.kept = false;  // this move is the fit's own
  MoveWindow(window, fit.left, fit.top, fit.right - fit.left, fit.bottom - fit.top, TRUE);
  g_fit.kept = true;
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
