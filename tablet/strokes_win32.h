// The pens and the segments they draw into the window and the canvas.
#pragma once

#include <windows.h>

#include <cstdint>

#include "tablet/pen_mapping.h"
#include "tablet/stroke_tools.h"

// Slot i holds the pen of tool i + 1; the slot of tool 3 stays null, so
// that tool draws with a device context's default pen.
extern HPEN PenTable[kPenSlots];

// One packet's share of a stroke: decides the tool and draws one segment
// from the previous pen position to the current one, into the window and
// into the canvas at the View offsets. pressed is the button pressed in this
// packet or kNoButton; pressure is the packet's, which sets the width of the
// drawing pen and the line while PressureOn.
void DrawStrokeSegment(HWND window, ScreenPoint previous, ScreenPoint current,
                       ScreenPoint client_origin, ScreenPoint client_point, int32_t pressed,
                       uint32_t pressure);
