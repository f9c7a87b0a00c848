/*
 * Picks a stroke's tool from a press or from the held flags, tests points against the client area
 * and steps the pen and eraser widths, keeping no state of its own.
 */
#include "tablet/stroke_tools.h"

uint32_t ToolForPress(int32_t button) {
  if (button < 0 || button >= static_cast<int32_t>(kPenSlots)) return kToolNone;
  return static_cast<uint32_t>(button) + 1;
}

uint32_t ToolForHeldButtons(const uint8_t held[kTabletButtons], bool shift) {
  uint32_t tool = kToolNone;
  // Later lines overwrite earlier ones, so buttons 0 and 2 together give the line, which Shift
  // leaves alone.
  if (held[0] == 1) tool = kToolPen;
  if (held[1] == 1) tool = kToolEraser;
  if (held[2] == 1) tool = kToolLine;
  if (shift && tool == kToolPen) return kToolEraser;
  if (shift && tool == kToolEraser) return kToolPen;
  return tool;
}

bool InsideClient(int32_t x, int32_t y, int32_t client_width, int32_t client_height) {
  return static_cast<uint32_t>(x) < static_cast<uint32_t>(client_width) &&
         static_cast<uint32_t>(y) < static_cast<uint32_t>(client_height);
}

PenSetting NextPenSetting(uint8_t width) {
  PenSetting next = {static_cast<uint8_t>(width + 1), kPenBlack};
  if (next.width > 2) next = {1, kPenGrey};
  return next;
}

uint8_t NextEraserWidth(uint8_t width) {
  uint8_t next = static_cast<uint8_t>(width + 4);
  // 8 steps to 12, which becomes 16; 16 steps to 20 and goes back to 4.
  if (next == 12) next = 16;
  if (next > 16) next = 4;
  return next;
}
