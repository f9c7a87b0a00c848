#include "tablet/strokes_win32.h"

#include "canvas/canvas_win32.h"
#include "canvas/history_win32.h"
#include "common/main_window_win32.h"
#include "common/view_win32.h"
#include "tablet/tablet_context_win32.h"
#include "tablet/tablet_win32.h"

HPEN PenTable[kPenSlots];

// The drawing pen and the line at the widths that pressure gives them, made
// when first drawn with and kept until the pen changes.
constexpr uint32_t kMaxPressureWidth = 8;
static HPEN g_pressure_pens[2][kMaxPressureWidth];

static void DeletePressurePens(int row) {
  for (HPEN& pen : g_pressure_pens[row]) {
    if (pen != nullptr) DeleteObject(pen);
    pen = nullptr;
  }
}

// The pen of a tool at a width that pressure gave it: the drawing pen's
// colour, or the black of the default pen for the line; the pens of the
// table where they have that width already (an empty slot: null, so that the
// line draws with the default pen).
static HPEN PressurePen(uint32_t tool, uint32_t width) {
  if (tool == kToolPen && width == PenWidth) return PenTable[kToolPen - 1];
  if (tool == kToolLine && width == 1) return PenTable[kToolLine - 1];
  if (width > kMaxPressureWidth) width = kMaxPressureWidth;
  const int row = tool == kToolPen ? 0 : 1;
  HPEN* pen = &g_pressure_pens[row][width - 1];
  if (*pen == nullptr) {
    const uint32_t colour = tool == kToolLine ? RGB(0, 0, 0) : PenWidth == 1 ? kPenGrey : kPenBlack;
    *pen = CreatePen(PS_SOLID, static_cast<int>(width), colour);
  }
  return *pen;
}

void CreatePens() {
  PenTable[kToolPen - 1] = CreatePen(PS_SOLID, PenWidth, kPenGrey);
  PenTable[kToolEraser - 1] = CreatePen(PS_SOLID, EraserWidth, kEraserWhite);
}

void DeletePens() {
  DeleteObject(PenTable[kToolPen - 1]);
  DeleteObject(PenTable[kToolEraser - 1]);
  DeletePressurePens(0);
  DeletePressurePens(1);
}

void CyclePenWidth() {
  DeleteObject(PenTable[kToolPen - 1]);
  DeletePressurePens(0);  // their colour goes with the width
  const PenSetting next = NextPenSetting(PenWidth);
  PenWidth = next.width;
  PenTable[kToolPen - 1] = CreatePen(PS_SOLID, PenWidth, next.colour);
}

void CycleEraserWidth() {
  DeleteObject(PenTable[kToolEraser - 1]);
  EraserWidth = NextEraserWidth(EraserWidth);
  PenTable[kToolEraser - 1] = CreatePen(PS_SOLID, EraserWidth, kEraserWhite);
}

// How wide the pen of a tool draws; an empty slot draws with the default pen.
static uint32_t ToolWidth(uint32_t tool) {
  if (tool == kToolPen) return PenWidth;
  if (tool == kToolEraser) return EraserWidth;
  return 1;
}

// Sends what was drawn into the window to the screen now, before anything
// else of the packet is done. GdiFlush empties GDI's batch; under Wine the
// window's pixels go to the X screen when the thread looks for messages and
// finds none, or waits for them, and a wait that times out at once puts
// them there first thing, without a look into the queue before. It handles
// no message. Each flush also reads the thread's X events, so a run of
// queued packets flushes at most every kFlushEveryUs: a segment left out
// shows with the next flush, or when the run ends and the queue is found
// empty.
constexpr LONGLONG kFlushEveryUs = 500;
static LONGLONG g_last_flush;     // performance counter at the last flush
static LONGLONG g_flush_spacing;  // kFlushEveryUs in counter ticks, once known

static void FlushWindow() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  if (g_flush_spacing == 0) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    g_flush_spacing = frequency.QuadPart * kFlushEveryUs / 1000000;
  }
  if (now.QuadPart - g_last_flush < g_flush_spacing) return;
  GdiFlush();
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_POSTMESSAGE);
  // Measured from the flush's end: the time between two is the packets' own.
  QueryPerformanceCounter(&now);
  g_last_flush = now.QuadPart;
}

// The low 16 bits of a - b.
static uint16_t LowWord(int32_t a, int32_t b) {
  return static_cast<uint16_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

void DrawStrokeSegment(HWND window, ScreenPoint previous, ScreenPoint current,
                       ScreenPoint client_origin, ScreenPoint client_point, int32_t pressed,
                       uint32_t pressure) {
  const int32_t client_width = g_window.client.right;
  const int32_t client_height = g_window.client.bottom;

  // Client coordinates of the segment's start, kept modulo 65536: a negative
  // one becomes large and so counts as outside.
  uint32_t tool = kToolNone;
  uint16_t start_x = 0;
  uint16_t start_y = 0;
  if (pressed != kNoButton) {
    tool = ToolForPress(pressed);
    start_x = static_cast<uint16_t>(client_point.x);
    start_y = static_cast<uint16_t>(client_point.y);
  }
  if (!InsideClient(client_point.x, client_point.y, client_width, client_height)) return;

  HDC window_dc = GetDC(window);
  HDC canvas_dc = g_canvas.dc;
  // The palette may have changed since the surface last saw it.
  LoadCanvasColours();

  const bool moved = current.x != previous.x || current.y != previous.y;
  if (pressed == kNoButton && moved) {
    // Shift concerns only the pen and the eraser; asking for it costs a call
    // into the system, so the other tools do without.
    tool = ToolForHeldButtons(ButtonState, false);
    if (tool == kToolPen || tool == kToolEraser)
      tool = ToolForHeldButtons(ButtonState, GetKeyState(VK_SHIFT) < 0);
    if (tool != kToolNone) {
      start_x = LowWord(previous.x, client_origin.x);
      start_y = LowWord(previous.y, client_origin.y);
      if (!InsideClient(start_x, start_y, client_width, client_height)) tool = kToolNone;
    }
  }

  if (tool != kToolNone && tool <= kPenSlots) {
    HPEN pen = PenTable[tool - 1];
    uint32_t width = ToolWidth(tool);
    // Pressure widens the drawing pen and the line; the eraser keeps its
    // width.
    if (PressureOn && (tool == kToolPen || tool == kToolLine)) {
      width = PressureWidth(width, pressure, g_tablet_context.pressure_axis);
      pen = PressurePen(tool, width);
    }
    // An empty slot selects nothing: the contexts keep their default pen.
    SelectObject(window_dc, pen);
    SelectObject(canvas_dc, pen);
    MoveToEx(window_dc, start_x, start_y, nullptr);
    LineTo(window_dc, client_point.x, client_point.y);
    // The segment on the screen first; the history and the canvas follow.
    FlushWindow();
    const int horizontal = g_view.horizontal_offset;
    const int vertical = g_view.vertical_offset;
    // The history saves what the segment is about to cover.
    RecordStrokeSegment(start_x + horizontal, start_y + vertical, client_point.x + horizontal,
                        client_point.y + vertical, width);
    MoveToEx(canvas_dc, start_x + horizontal, start_y + vertical, nullptr);
    LineTo(canvas_dc, client_point.x + horizontal, client_point.y + vertical);
    // The canvas DC outlives the segment: it gets its default pen back, so
    // that an empty slot draws with that, and no pen stays selected that a
    // width key may delete.
    SelectObject(canvas_dc, GetStockObject(BLACK_PEN));
  }

  ReleaseDC(window, window_dc);
}

bool PenForButton(int32_t button, bool shift, PenLook* look) {
  uint32_t tool = ToolForPress(button);
  if (tool == kToolNone) return false;
  if (shift && tool == kToolPen) tool = kToolEraser;
  else if (shift && tool == kToolEraser) tool = kToolPen;
  // The pen as it was made; an empty slot draws with the default pen, one
  // pixel of black.
  LOGPEN pen;
  if (PenTable[tool - 1] != nullptr && GetObjectA(PenTable[tool - 1], sizeof pen, &pen) != 0) {
    look->colour = pen.lopnColor;
    look->width = pen.lopnWidth.x > 0 ? pen.lopnWidth.x : 1;
  } else {
    look->colour = kPenBlack;
    look->width = 1;
  }
  return true;
}

void DrawPenRectangle(const CanvasRect& rect, const PenLook& look, bool filled) {
  CanvasRect bands[4] = {rect};
  const int count = filled ? (IsEmptyRect(rect) ? 0 : 1) : FrameBands(rect, look.width, bands);
  if (count == 0) return;
  RecordRectangleStep(rect.left, rect.top, rect.right, rect.bottom);  // one undo step
  LoadCanvasColours();
  // Palette-relative, so that the colour is matched to a palette entry, as
  // the pens' colours are, and never dithered.
  HBRUSH brush = CreateSolidBrush(look.colour | 0x02000000);
  for (int i = 0; i < count; ++i) {
    const RECT band = {bands[i].left, bands[i].top, bands[i].right, bands[i].bottom};
    FillRect(g_canvas.dc, &band, brush);
  }
  DeleteObject(brush);
}
