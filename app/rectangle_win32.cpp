#include "app/rectangle_win32.h"

#include "app/window_win32.h"
#include "canvas/canvas_win32.h"
#include "common/modal_win32.h"
#include "common/status_win32.h"
#include "common/view_win32.h"
#include "import/clipboard_win32.h"
#include "tablet/stroke_tools.h"
#include "tablet/tablet_win32.h"

// The one armed command and the rectangle it is dragging.
struct RectangleDrag {
  RectangleCommand command;
  bool dragging;      // between the pen's press and its release
  int32_t button;     // the button pressed
  PenLook pen;        // what Box and Boxfill draw with
  POINT start, end;   // the corners, canvas coordinates (off the canvas allowed)
  bool band_shown;    // the rubber band is in the window at band
  RECT band;          // client coordinates, right and bottom exclusive
};

static RectangleDrag g_drag;

// Set by a packet of a modal loop with a button held: the pen then draws
// nothing until every button is up.
static bool g_pen_waits_for_release;

static const char* ArmedMessage(RectangleCommand command) {
  switch (command) {
    case RectangleBox: return "Box: drag a rectangle.";
    case RectangleBoxfill: return "Boxfill: drag a rectangle.";
    case RectangleCopy: return "copy: drag a rectangle.";
    case RectangleNone: break;
  }
  return nullptr;
}

static CanvasRect DraggedRect() {
  return RectBetween(g_drag.start.x, g_drag.start.y, g_drag.end.x, g_drag.end.y, g_canvas.width,
                     g_canvas.height);
}

// Inverting twice gives the window back, so the same call draws and wipes.
static void InvertBand(HDC dc, const RECT& band) {
  const int old_mode = SetROP2(dc, R2_NOT);
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(BLACK_PEN));
  HGDIOBJ old_brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, band.left, band.top, band.right, band.bottom);
  SelectObject(dc, old_brush);
  SelectObject(dc, old_pen);
  SetROP2(dc, old_mode);
}

// The band of the dragged rectangle as the View shows it now.
static RECT BandInWindow() {
  const CanvasRect r = DraggedRect();
  const int32_t h = g_view.horizontal_offset;
  const int32_t v = g_view.vertical_offset;
  return {r.left - h, r.top - v, r.right - h, r.bottom - v};
}

static bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

static void MoveBand(HWND window, bool show) {
  if (show && g_drag.band_shown && SameRect(g_drag.band, BandInWindow())) return;
  HDC dc = GetDC(window);
  if (g_drag.band_shown) InvertBand(dc, g_drag.band);
  g_drag.band_shown = false;
  if (show) {
    g_drag.band = BandInWindow();
    if (!IsEmptyRect(DraggedRect())) {
      InvertBand(dc, g_drag.band);
      g_drag.band_shown = true;
    }
  }
  ReleaseDC(window, dc);
}

void ShowRubberBandAfterPaint(HDC window_dc) {
  if (g_drag.band_shown) InvertBand(window_dc, g_drag.band);
}

void ShowRubberBandAfterScroll(HWND window) {
  if (!g_drag.dragging) return;
  g_drag.band_shown = false;  // the copy of the View wiped it
  MoveBand(window, true);
}

void ArmRectangle(HWND window, RectangleCommand command) {
  if (g_drag.dragging) MoveBand(window, false);
  g_drag = {};
  g_drag.command = command;
  ShowStatus(window, ArmedMessage(command));
}

bool DisarmRectangle(HWND window) {
  if (g_drag.command == RectangleNone) return false;
  if (g_drag.dragging) MoveBand(window, false);
  g_drag = {};
  ShowStatus(window, nullptr);
  return true;
}

static POINT CanvasPoint(const PenPacket& packet) {
  return {packet.client_point.x + g_view.horizontal_offset,
          packet.client_point.y + g_view.vertical_offset};
}

static void StartRectangle(HWND window, const PenPacket& packet) {
  if (packet.pressed == kNoButton) return;
  if (!InsideClient(packet.client_point.x, packet.client_point.y, g_window.client.right,
                    g_window.client.bottom)) {
    return;
  }
  if (!PenForButton(packet.pressed, GetKeyState(VK_SHIFT) < 0, &g_drag.pen)) return;
  g_drag.dragging = true;
  g_drag.button = packet.pressed;
  g_drag.start = CanvasPoint(packet);
  g_drag.end = g_drag.start;
  MoveBand(window, true);
}

static void FinishRectangle(HWND window) {
  MoveBand(window, false);
  const RectangleCommand command = g_drag.command;
  const CanvasRect rect = DraggedRect();
  const PenLook pen = g_drag.pen;
  g_drag = {};
  if (IsEmptyRect(rect)) {
    ShowStatus(window, nullptr);  // the rectangle lay off the canvas
    return;
  }
  if (command == RectangleCopy) {
    RunRectCopyCommand(window, rect);
    return;
  }
  DrawPenRectangle(rect, pen, command == RectangleBoxfill);
  InvalidateRect(window, nullptr, FALSE);
  ShowStatus(window, nullptr);
}

// Whether the pen draws with this packet. A press made while the popup
// menu, the size dialog or a message box was up (the tap on a menu item or
// a button over the canvas, the tap that closed the menu) never draws, nor
// does the pen until every button has been released.
static bool PenMayDraw() {
  const bool held = AnyButtonHeld(ButtonState);
  if (InModalLoop()) {
    g_pen_waits_for_release = held;
    return false;
  }
  if (!g_pen_waits_for_release) return true;
  g_pen_waits_for_release = held;
  return false;
}

void RoutePenPacket(HWND window, WPARAM wParam, LPARAM lParam) {
  PenPacket packet;
  if (ReadTabletPacket(window, wParam, lParam, &packet)) RoutePenEvent(window, packet);
}

void RoutePenEvent(HWND window, const PenPacket& packet) {
  if (!PenMayDraw()) {
    EndStrokeWhenPenUp();
    MoveCursorAfterPacket(window, packet);
    return;
  }
  if (g_drag.command == RectangleNone) {
    DrawPacketSegment(window, packet);
    return;
  }
  if (!g_drag.dragging) {
    StartRectangle(window, packet);
  } else {
    // After lost packets the rectangle ends where the pen was last seen.
    if (!packet.after_gap) g_drag.end = CanvasPoint(packet);
    if (ButtonState[g_drag.button] == 0) {
      FinishRectangle(window);
    } else {
      MoveBand(window, true);
    }
  }
  EndStrokeWhenPenUp();  // a stroke armed in mid-air ends as strokes do
  MoveCursorAfterPacket(window, packet);
}
