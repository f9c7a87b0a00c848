// The widths of the drawing pen and the eraser. The tablet's pens are made
// at these widths and step them (1 and 2 keys); the caption shows them.
// Portable, no platform types.
#pragma once

#include <cstdint>

constexpr uint8_t kStartPenWidth = 1;
constexpr uint8_t kStartEraserWidth = 16;

extern uint8_t PenWidth;
extern uint8_t EraserWidth;
