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

static void SetBarStyles(HWND window, bool horizontal, bool vertical) {
  LONG style = GetWindowLongA(window, GWL_STYLE) & ~(WS_HSCROLL | WS_VSCROLL);
  if (horizontal) style |= WS_HSCROLL;
  if (vertical) style |= WS_VSCROLL;
  SetWindowLongA(window, GWL_STYLE, style);
  // The frame is measured anew but not painted: FitView paints it once, at
  // its end (Wine's themed scroll bars cost up to 45 ms a paint).
  SetWindowPos(window, nullptr, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED | SWP_NOREDRAW);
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
  SetScrollInfo(window, bar, record, FALSE);  // painted with the frame, at the fit's end
}

// Where the last fit put the window, held for a while: a window manager
// answers a move asynchronously and may still apply an older geometry after
// it (the size a full-screen window had before, or the place it remembers),
// which the system then reports as a move of the window's own. A change
// that comes while the hold lasts is put right, a few times at most, so a
// manager that insists on its own geometry is not fought for ever.
struct FitHold {
  bool active;
  RECT target;
  int corrections_left;
  DWORD until;  // GetTickCount at which the hold lapses
};

static FitHold g_fit_hold;
static bool g_fitting;  // inside FitView: its own moves are no change to put right
constexpr DWORD kFitHoldMs = 2000;
constexpr int kFitCorrections = 8;

static bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

static bool FitHoldLasts() {
  return g_fit_hold.active && g_fit_hold.corrections_left > 0 &&
         static_cast<LONG>(GetTickCount() - g_fit_hold.until) < 0;
}

void NoteWindowMoved(HWND window) {
  if (g_fitting || !FitHoldLasts()) return;
  if (IsIconic(window) || IsZoomed(window)) {
    g_fit_hold.active = false;  // the user's own choice
    return;
  }
  RECT outer;
  GetWindowRect(window, &outer);
  if (!SameRect(outer, g_fit_hold.target)) PostMessageA(window, kRefitMessage, 0, 0);
}

void RestoreFittedPlace(HWND window) {
  if (!FitHoldLasts() || IsIconic(window) || IsZoomed(window)) return;
  RECT outer;
  GetWindowRect(window, &outer);
  if (SameRect(outer, g_fit_hold.target)) return;
  --g_fit_hold.corrections_left;
  g_fit_hold.until = GetTickCount() + kFitHoldMs;
  const RECT& t = g_fit_hold.target;
  g_fitting = true;
  SetWindowPos(window, nullptr, t.left, t.top, t.right - t.left, t.bottom - t.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  g_fitting = false;
}

void ReleaseFittedPlace() { g_fit_hold.active = false; }

static bool g_frame_waits;  // inside FitView: the frame is painted at its end

bool FitViewRunning() { return g_frame_waits; }

void FitView(HWND window) {
  g_fitting = true;
  g_frame_waits = true;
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
    GetWindowRect(window, &outer);
  }
  g_fitting = false;
  g_frame_waits = false;
  g_fit_hold = {true, outer, kFitCorrections, GetTickCount() + kFitHoldMs};
  g_view.width = fit.view_width;
  g_view.height = fit.view_height;

  if (fit.horizontal_bar)
    SetBarRecord(window, SB_HORZ, &g_view.horizontal_bar, g_canvas.width, g_view.width);
  if (fit.vertical_bar)
    SetBarRecord(window, SB_VERT, &g_view.vertical_bar, g_canvas.height, g_view.height);
  g_view.vertical_offset = 0;
  g_view.horizontal_offset = 0;
  // The frame, bars and all, once, at the next paint.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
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
