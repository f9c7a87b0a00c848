// Pen positions and buttons as the tablet reports them: the mapping from the
// context's output coordinates to screen pixels and the button events of a
// packet. Portable, no platform types.
#pragma once

#include <cstdint>

struct ScreenPoint {
  int32_t x, y;
};

// The output origin and extent of the tablet context (lcOutOrgX, lcOutOrgY,
// lcOutExtX, lcOutExtY).
struct OutputArea {
  int32_t origin_x, origin_y;
  int32_t extent_x, extent_y;
};

// False when extent equals origin on either axis: such an area has no
// divisor, and its packets are dropped.
bool HasOutputSpan(const OutputArea& area);

// Screen pixels of a pen position. 32-bit unsigned arithmetic with
// wrap-around, as the tablet's coordinates have always been read here:
// x = ((pkX - OX) * W mod 2^32) / (EX - OX), and y likewise, turned over so
// that it grows downwards: y = H - ((pkY - OY) * H mod 2^32) / (EY - OY).
// The area must have a span on both axes.
ScreenPoint MapPacketToScreen(const OutputArea& area, uint32_t screen_width, uint32_t screen_height,
                              int32_t pkX, int32_t pkY);

// Button events of relative button reports: the high word of pkButtons.
constexpr uint16_t TBN_NONE = 0;
constexpr uint16_t TBN_UP = 1;
constexpr uint16_t TBN_DOWN = 2;

// Held flags are kept for buttons 0 to 7; higher buttons have none.
constexpr uint32_t kTabletButtons = 8;
constexpr int32_t kNoButton = -1;

// Applies the button event of pkButtons (low word the button, high word the
// event) to the held flags and returns the button pressed in this packet, or
// kNoButton. Events of buttons 8 and above leave the flags alone; a press of
// one is still returned.
int32_t ApplyButtonEvent(uint8_t held[kTabletButtons], uint32_t pkButtons);

// Every button released.
void ReleaseAllButtons(uint8_t held[kTabletButtons]);
// Whether any of buttons 0 to 7 is held.
bool AnyButtonHeld(const uint8_t held[kTabletButtons]);

// Whether packets were lost between the packet last read (serial `last`)
// and this one: serials count up by one and wrap. The same serial again, or
// one older than the last (a message that comes late), loses nothing.
bool PacketsLostBefore(uint32_t last, uint32_t serial);
