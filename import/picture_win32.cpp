#include "import/picture_win32.h"

#include "canvas/canvas_win32.h"

TickCountCall g_wait_cursor_clock = GetTickCount;

WaitCursor StartWaitCursor() { return {g_wait_cursor_clock(), false, nullptr}; }

void TickWaitCursor(void* context) {
  WaitCursor* wait = static_cast<WaitCursor*>(context);
  if (wait->shown || g_wait_cursor_clock() - wait->start < kWaitCursorDelayMs) return;
  wait->previous = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  wait->shown = true;
}

void EndWaitCursor(WaitCursor* wait) {
  if (wait->shown) SetCursor(wait->previous);
  wait->shown = false;
}

bool DrawPictureIntoCanvas(const DibLayout& layout, const uint8_t* rows, size_t row_bytes,
                           uint32_t canvas_width, WaitCursor* wait) {
  TickWaitCursor(wait);  // decoding may have taken long already
  const ReduceProgress progress = {TickWaitCursor, wait, nullptr, 0};
  DibPicture picture;
  // Everything that can fail comes before the canvas is given up; the
  // history keeps the canvas that goes.
  bool drawn = PrepareDibPicture(layout, rows, row_bytes, &picture, &progress) == DibUsable;
  if (drawn) {
    drawn = ReplaceCanvas(static_cast<int32_t>(canvas_width), static_cast<int32_t>(layout.height));
  }
  if (drawn) CopyDibPicture(&picture, CanvasPalette(), g_canvas.pixels, canvas_width, &progress);
  ReleaseDibPicture(&picture);
  return drawn;
}
