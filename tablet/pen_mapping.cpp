/*
 * Turns what a packet reports into screen pixels and held-button flags. The flags belong to the
 * caller: ApplyButtonEvent changes them one event at a time, and the other button functions clear
 * or query the same array. Nothing is kept between calls.
 */
#include "tablet/pen_mapping.h"

bool HasOutputSpan(const OutputArea& area) {
  return area.extent_x != area.origin_x && area.extent_y != area.origin_y;
}

// Differences of 32-bit values taken as unsigned: wraps instead of
// overflowing.
static uint32_t Difference(int32_t a, int32_t b) {
  return static_cast<uint32_t>(a) - static_cast<uint32_t>(b);
}

ScreenPoint MapPacketToScreen(const OutputArea& area, uint32_t screen_width, uint32_t screen_height,
                              int32_t pkX, int32_t pkY) {
  const uint32_t span_x = Difference(area.extent_x, area.origin_x);
  const uint32_t span_y = Difference(area.extent_y, area.origin_y);
  // Multiply first, keep the low 32 bits, then divide.
  const uint32_t x = (Difference(pkX, area.origin_x) * screen_width) / span_x;
  // Height 1080, origin 0, extent 1000: pkY 250 gives 1080 - 270000 / 1000 = 810.
  const uint32_t y = screen_height - (Difference(pkY, area.origin_y) * screen_height) / span_y;
  return {static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

int32_t ApplyButtonEvent(uint8_t held[kTabletButtons], uint32_t pkButtons) {
  const uint32_t button = pkButtons & 0xFFFF;
  // 0x00020001 sets held[1] and returns 1; 0x00010001 clears it and returns kNoButton.
  const uint32_t event = pkButtons >> 16;
  if (event == TBN_DOWN) {
    if (button < kTabletButtons) held[button] = 1;
    return static_cast<int32_t>(button);
  }
  if (event == TBN_UP && button < kTabletButtons) held[button] = 0;
  return kNoButton;
}

void ReleaseAllButtons(uint8_t held[kTabletButtons]) {
  for (uint32_t b = 0; b < kTabletButtons; ++b) held[b] = 0;
}

bool PacketsLostBefore(uint32_t last, uint32_t serial) {
  // Unsigned, so the count may wrap: 0xFFFFFFFF to 1 is a step of 2, one packet lost, while 10 to
  // 9 is 0xFFFFFFFF, a late one.
  const uint32_t step = serial - last;
  return step >= 2 && step < 0x80000000u;
}

bool AnyButtonHeld(const uint8_t held[kTabletButtons]) {
  for (uint32_t b = 0; b < kTabletButtons; ++b) {
    if (held[b] != 0) return true;
  }
  return false;
}
