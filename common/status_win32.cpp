/*
 * Shows the shared canvas size and pen settings in the caption, through one static buffer that
 * each call overwrites.
 */
#include "common/status_win32.h"

#include "common/canvas_record_win32.h"
#include "common/pen_widths.h"
#include "common/status.h"
#include "common/texts_win32.h"

static char g_caption[kCaptionBytes];

void ShowStatus(HWND window, const char* message) {
  FormatStatus(g_caption, g_canvas.width, g_canvas.height, PenWidth, EraserWidth, PressureOn,
               message);
  ShowCaption(window, g_caption);
}
