/*
 * Reduces pen, touch and mouse input to one InputState. InputSteps compares it with the caller's
 * flags and last point and writes the differences as pkButtons values. It leaves the flags
 * unchanged; they follow once ApplyButtonEvent has run over the steps in order.
 */
#include "tablet/pointer_mapping.h"

constexpr uint32_t kMaxPointerPressure = 1024;

InputState PenInputState(const PointerPenFields& pen) {
  InputState state = {{pen.x, pen.y}, 0, false, 0};
  // Returns before the pressure is read, so a cancelled pen keeps its point but reports no
  // pressure.
  if ((pen.pointer_flags & kPointerCanceled) != 0) return state;
  const bool contact = (pen.pointer_flags & kPointerInContact) != 0;
  const bool eraser = (pen.pen_flags & (kPenInverted | kPenEraser)) != 0;
  if (contact) state.held |= eraser ? 2u : 1u;
  const bool in_range = (pen.pointer_flags & kPointerInRange) != 0;
  if ((pen.pen_flags & kPenBarrel) != 0 && in_range) state.held |= 4u;
  if ((pen.pen_mask & kPenMaskPressure) != 0) {
    state.has_pressure = true;
    state.pressure = pen.pressure < kMaxPointerPressure ? pen.pressure : kMaxPointerPressure;
  }
  return state;
}

InputState TouchInputState(uint32_t pointer_flags, int32_t x, int32_t y) {
  const bool contact = (pointer_flags & kPointerInContact) != 0 &&
                       (pointer_flags & kPointerCanceled) == 0;
  return {{x, y}, contact ? 1u : 0u, false, 0};
}

InputState MouseInputState(uint32_t keys, uint32_t position) {
  // The cast brings back the sign: 0xFFFF becomes -1.
  const int16_t x = static_cast<int16_t>(position & 0xFFFF);
  const int16_t y = static_cast<int16_t>(position >> 16);
  uint32_t held = 0;
  if ((keys & kMouseLeft) != 0) held |= 1u;
  if ((keys & kMouseMiddle) != 0) held |= 2u;
  return {{x, y}, held, false, 0};
}

int InputSteps(const uint8_t held[kTabletButtons], ScreenPoint last, const InputState& next,
               uint32_t steps[kMaxInputSteps]) {
  int count = 0;
  if (next.point.x != last.x || next.point.y != last.y) steps[count++] = 0;
  for (uint32_t b = 0; b < kInputButtons; ++b) {
    if (held[b] != 0 && (next.held & (1u << b)) == 0) steps[count++] = uint32_t{TBN_UP} << 16 | b;
  }
  // Presses follow releases: changing from tip to eraser while moving gives 0, 0x00010000,
  // 0x00020001, so the tip is up before the eraser goes down.
  for (uint32_t b = 0; b < kInputButtons; ++b) {
    if (held[b] == 0 && (next.held & (1u << b)) != 0)
      steps[count++] = uint32_t{TBN_DOWN} << 16 | b;
  }
  return count;
}
