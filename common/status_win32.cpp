#include "common/status_win32.h"

#include "common/canvas_record_win32.h"
#include "common/pen_widths.h"
#include "common/status.h"

static char g_caption[kCaptionBytes];

void ShowStatus(HWND window, const char* message) {
  FormatStatus(g_caption, g_canvas.width, g_canvas.height, PenWidth, EraserWidth, PressureOn,
               message);
  SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(g_caption));
}
