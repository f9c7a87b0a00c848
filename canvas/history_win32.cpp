/*
 * Ties the one global canvas to the portable history. Each recorder runs before the canvas
 * changes: it tells the listener, guards the rows concerned and passes a fresh view of the canvas
 * to g_history. Undo and redo guard every row, exchange a step with the canvas, and tell the
 * listener only if it moved.
 */
#include "canvas/history_win32.h"

#include "canvas/canvas_win32.h"
#include "common/status_win32.h"
#include "common/view_win32.h"

History g_history;
CanvasChangeListener g_canvas_change_listener;

static void TellChange(CanvasChange change) {
  if (g_canvas_change_listener != nullptr) g_canvas_change_listener(change);
}

// Declared ahead because CanvasForHistory stores its address and its body calls CanvasForHistory.
static bool ResizeForHistory(HistoryCanvas* canvas, uint32_t width, uint32_t height);

static HistoryCanvas CanvasForHistory() {
  return {g_canvas.pixels, static_cast<uint32_t>(g_canvas.width),
          static_cast<uint32_t>(g_canvas.height), CanvasPalette(), ResizeForHistory};
}

static bool ResizeForHistory(HistoryCanvas* canvas, uint32_t width, uint32_t height) {
  // Success refills the caller's view, so the exchange continues with the new pixel pointer and
  // size; failure leaves that view untouched.
  if (!RecreateCanvas(static_cast<int32_t>(width), static_cast<int32_t>(height))) return false;
  *canvas = CanvasForHistory();
  return true;
}

void RecordStrokeSegment(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t pen_width) {
  TellChange(CanvasChangeStrokeSegment);
  GdiFlush();  // earlier segments must be in the pixels that a tile saves
  // A round pen reaches half its width past the ends; a margin of a whole
  // width on each side is safe for any pen.
  const int32_t reach = static_cast<int32_t>(pen_width) + 1;
  // The end row is exclusive: y0 = 10, y1 = 20 and a pen of 4 give reach 5 and rows 5 to 25. The
  // range may extend outside the canvas.
  GuardCanvasRows((y0 < y1 ? y0 : y1) - reach, (y0 > y1 ? y0 : y1) + reach + 1);
  RecordStrokeSegment(&g_history, CanvasForHistory(), x0, y0, x1, y1, pen_width);
}

void EndStrokeStep() {
  EndStroke(&g_history);
  TellChange(CanvasChangeStrokeEnd);
}

void RecordRectangleStep(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  TellChange(CanvasChangeCommand);
  GdiFlush();
  GuardCanvasRows(top, bottom);
  RecordRectangle(&g_history, CanvasForHistory(), left, top, right, bottom);
}

void RecordFlipStep() {
  TellChange(CanvasChangeCommand);
  // No GdiFlush here, since a flip step saves no pixels; RunCanvasCommand flushes before the flip
  // itself.
  GuardAllCanvasRows();
  RecordFlip(&g_history, CanvasForHistory());
}

void RecordPixelMapStep(const uint8_t map[256], bool save_palette) {
  TellChange(CanvasChangeCommand);
  GdiFlush();
  GuardAllCanvasRows();
  RecordPixelMap(&g_history, CanvasForHistory(), map, save_palette);
}

void RecordCanvasReplacement() {
  TellChange(CanvasChangeCommand);
  GdiFlush();
  GuardAllCanvasRows();
  RecordReplacement(&g_history, CanvasForHistory());
}

void FreeHistory() { ClearHistory(&g_history); }

static void ShowHistoryResult(HWND window, HistoryResult result, HistoryStepKind kind,
                              const char* moved, const char* none, const char* failed) {
  switch (result) {
    case HistoryMoved:
      TellChange(CanvasChangeUndoRedo);
      // Only a replacement changes the canvas size, so other steps keep the current view.
      if (kind == StepReplacement) FitView(window);
      InvalidateRect(window, nullptr, FALSE);
      ShowStatus(window, moved);
      break;
    case HistoryNone: ShowStatus(window, none); break;
    case HistoryFailed: ShowStatus(window, failed); break;
  }
}

void RunUndoCommand(HWND window) {
  // Drawing still queued by GDI would otherwise miss the exchange and land on the restored pixels.
  GdiFlush();
  GuardAllCanvasRows();
  HistoryCanvas canvas = CanvasForHistory();
  HistoryStepKind kind = StepTiles;
  const HistoryResult result = UndoStep(&g_history, &canvas, &kind);
  ShowHistoryResult(window, result, kind, "undone.", "nothing to undo.", "undo failed.");
}

void RunRedoCommand(HWND window) {
  GdiFlush();
  GuardAllCanvasRows();
  HistoryCanvas canvas = CanvasForHistory();
  // A starting value only: ShowHistoryResult reads kind just for HistoryMoved.
  HistoryStepKind kind = StepTiles;
  const HistoryResult result = RedoStep(&g_history, &canvas, &kind);
  ShowHistoryResult(window, result, kind, "redone.", "nothing to redo.", "redo failed.");
}
