#include "canvas/pixel_commands_win32.h"

#include "app/status_win32.h"
#include "canvas/canvas_win32.h"
#include "canvas/pixel_ops.h"

void FlipCanvas() { MirrorRows(g_canvas.pixels, g_canvas.width, g_canvas.height); }

void SortMonoPalette() {
  ConvertToGreyRamp(g_canvas.pixels, g_canvas.width, g_canvas.height, CanvasPalette());
}

void ApplyLineArtCurve() {
  ApplyLineArtCurveToRows(g_canvas.pixels, g_canvas.width, g_canvas.height, CanvasPalette());
}

void ClearCanvas() { FillRows(g_canvas.pixels, g_canvas.width, g_canvas.height); }

void RunCanvasCommand(HWND window, void (*operation)(), const char* message) {
  GdiFlush();  // strokes queued by GDI must be in the pixels first
  operation();
  InvalidateRect(window, nullptr, FALSE);
  if (message != nullptr) ShowStatus(window, message);
}
