#include "canvas/pixel_commands_win32.h"

#include <cstring>

#include "canvas/canvas_win32.h"
#include "canvas/history_win32.h"
#include "canvas/pixel_ops.h"
#include "common/status_win32.h"

// Each operation records its step first, so that it can be undone.
void FlipCanvas() {
  RecordFlipStep();
  MirrorRows(g_canvas.pixels, g_canvas.width, g_canvas.height);
}

void SortMonoPalette() {
  uint8_t map[256];
  GreyRampMap(CanvasPalette(), map);
  RecordPixelMapStep(map, true);
  ConvertToGreyRamp(g_canvas.pixels, g_canvas.width, g_canvas.height, CanvasPalette());
}

void ApplyLineArtCurve() {
  uint8_t map[256];
  LineArtMap(CanvasPalette(), map);
  RecordPixelMapStep(map, true);
  ApplyLineArtCurveToRows(g_canvas.pixels, g_canvas.width, g_canvas.height, CanvasPalette());
}

void ClearCanvas() {
  uint8_t white[256];
  std::memset(white, 255, sizeof white);
  RecordPixelMapStep(white, false);
  FillRows(g_canvas.pixels, g_canvas.width, g_canvas.height);
}

void RunCanvasCommand(HWND window, void (*operation)(), const char* message) {
  GdiFlush();  // strokes queued by GDI must be in the pixels first
  operation();
  InvalidateRect(window, nullptr, FALSE);
  if (message != nullptr) ShowStatus(window, message);
}
