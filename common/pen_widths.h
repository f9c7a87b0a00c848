// The widths of the drawing pen and the eraser, and whether the pen's
// pressure sets the width of its lines. The tablet's pens are made at these
// widths and step them (1 and 2 keys); the tablet turns pressure on and off
// (P key); the caption shows all three. Portable, no platform types.
#pragma once

#include <cstdint>

constexpr uint8_t kStartPenWidth = 1;
constexpr uint8_t kStartEraserWidth = 16;

extern uint8_t PenWidth;
extern uint8_t EraserWidth;
// True while the tablet context is open with pressure in its packets.
extern bool PressureOn;
