// Windows' own input as pen events: the mouse's buttons, a pen's tip,
// barrel button and eraser, and a touch, turned into the button events and
// moves that tablet packets give, so that one stroke path serves them all.
// Portable, no platform types; the flag values are those Windows defines.
#pragma once

#include <cstdint>

#include "tablet/packet_layout.h"
#include "tablet/pen_mapping.h"

// Buttons that Windows' input can hold: 0 the tip or the left button, 1 the
// eraser or the middle button, 2 the barrel button.
constexpr uint32_t kInputButtons = 3;

// What one input message says: where the pen is, which of buttons 0 to 2 it
// holds (bit b for button b) and its pressure, when it has any.
struct InputState {
  ScreenPoint point;
  uint32_t held;
  bool has_pressure;
  uint32_t pressure;
};

// The pressure axis of a pen of Windows' pointer input.
constexpr PressureAxis kPointerPressureAxis = {0, 1024};
// The mouse and touch have none.
constexpr PressureAxis kNoPressureAxis = {0, 0};

// Pointer flags (POINTER_INFO.pointerFlags) and pen fields (POINTER_PEN_INFO).
constexpr uint32_t kPointerInRange = 0x00000002;
constexpr uint32_t kPointerInContact = 0x00000004;
constexpr uint32_t kPointerPrimary = 0x00002000;
constexpr uint32_t kPointerCanceled = 0x00008000;
constexpr uint32_t kPenBarrel = 0x00000001;
constexpr uint32_t kPenInverted = 0x00000002;
constexpr uint32_t kPenEraser = 0x00000004;
constexpr uint32_t kPenMaskPressure = 0x00000001;

struct PointerPenFields {
  uint32_t pointer_flags;
  uint32_t pen_flags;
  uint32_t pen_mask;
  uint32_t pressure;  // 0 to 1024 when pen_mask has kPenMaskPressure
  int32_t x, y;       // screen pixels
};

// The tip in contact is button 0, or button 1 when the eraser end is turned
// to the screen (inverted) or the eraser flag is set; the barrel button is
// button 2 while the pen is in range, touching or not. A cancelled pointer
// holds nothing. Pressure above 1024 counts as 1024.
InputState PenInputState(const PointerPenFields& pen);

// A touch in contact is button 0.
InputState TouchInputState(uint32_t pointer_flags, int32_t x, int32_t y);

// Mouse message fields: the key flags of wParam and the client position
// packed into lParam.
constexpr uint32_t kMouseLeft = 0x0001;    // MK_LBUTTON
constexpr uint32_t kMouseMiddle = 0x0010;  // MK_MBUTTON

// The left button is button 0, the middle button button 1 (the right one
// opens the menu and is no pen button). The point is the client position,
// signed 16 bits on each axis (negative while captured beyond the left or
// top edge).
InputState MouseInputState(uint32_t keys, uint32_t position);

// The packets from held to next, as pkButtons values of relative button
// reports: first a plain move (0) when the point changed, then a release for
// each of buttons 0 to 2 held but no longer, then a press for each newly
// held, in button order. Nothing when neither changed.
constexpr int kMaxInputSteps = 1 + 2 * static_cast<int>(kInputButtons);
int InputSteps(const uint8_t held[kTabletButtons], ScreenPoint last, const InputState& next,
               uint32_t steps[kMaxInputSteps]);
