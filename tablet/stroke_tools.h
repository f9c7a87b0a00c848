// Which pen a packet draws with, whether a point lies in the client area,
// and the steps of the two pen widths. Portable, no platform types.
#pragma once

#include <cstdint>

#include "common/pen_widths.h"
#include "tablet/pen_mapping.h"

// Tool numbers: the slot of the pen table plus one; 0 draws nothing.
constexpr uint32_t kToolNone = 0;
constexpr uint32_t kToolPen = 1;     // the thin drawing pen
constexpr uint32_t kToolEraser = 2;  // the wide white pen
constexpr uint32_t kToolLine = 3;    // the default pen: one pixel, black
constexpr uint32_t kPenSlots = 3;

// The tool of a press packet: the pressed button's own tool, taken as it is
// (no Shift, no other button). Buttons 3 and above have no pen, so their
// press draws nothing.
uint32_t ToolForPress(int32_t button);

// The tool of a packet that moved without a press: the highest held button
// of 0 to 2 decides; Shift swaps the drawing pen and the eraser.
uint32_t ToolForHeldButtons(const uint8_t held[kTabletButtons], bool shift);

// A client point lies inside when x and y, taken as unsigned 32-bit, are
// below the client width and height: negative coordinates are outside.
bool InsideClient(int32_t x, int32_t y, int32_t client_width, int32_t client_height);

// Pen colours as palette-relative COLORREFs.
constexpr uint32_t kPenGrey = 0x02787878;
constexpr uint32_t kPenBlack = 0x02000000;
constexpr uint32_t kEraserWhite = 0x02FFFFFF;

struct PenSetting {
  uint8_t width;
  uint32_t colour;
};

// The drawing pen after one step of the 1 key: width 1 grey, width 2 black.
PenSetting NextPenSetting(uint8_t width);
// The eraser width after one step of the 2 key: 16, 4, 8, 16...
uint8_t NextEraserWidth(uint8_t width);
