// Tablet output coordinates to screen pixels, and the button events of a
// packet.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "tablet/pen_mapping.h"

namespace {

// An area lists origin x, origin y, extent x, extent y. The extent is a far coordinate, not a
// length: origin 100 and extent 1100 give a span of 1000.
struct MapCase {
  const char* what;
  OutputArea area;
  uint32_t width, height;
  int32_t pk_x, pk_y;
  ScreenPoint expected;
};

// One unit left of origin 100, the offset -1 wraps to 2^32 - 1. Times 800 its low 32 bits are
// 4294966496, and divided by the span of 1000 that gives x 4294966. Vertically the quotient is
// taken from the height, so packet y 0 lands on 600, just past the last row, 599. With signed or
// 64-bit arithmetic these rows would fail.
TEST(TabletMapping, MapsWithUnsignedWrappingArithmetic) {
  const MapCase cases[] = {
      {"origin 0: plain proportion", {0, 0, 2000, 1000}, 1000, 500, 500, 250, {250, 375}},
      {"x span is extent minus origin", {100, 0, 1100, 600}, 800, 600, 600, 300, {400, 300}},
      {"y turned over", {100, 0, 1100, 600}, 800, 600, 600, 150, {400, 450}},
      {"y at 0: one row below the screen", {100, 0, 1100, 600}, 800, 600, 600, 0, {400, 600}},
      {"y at the extent: the top row", {100, 0, 1100, 600}, 800, 600, 600, 600, {400, 0}},
      {"one unit left of the origin", {100, 0, 1100, 600}, 800, 600, 99, 300, {4294966, 300}},
      {"y origin below 0", {0, -200, 800, 400}, 800, 600, 0, -200, {0, 600}},
      // 3000 * 1600000 overflows 32 bits: multiply, keep the low 32 bits,
      // then divide (4 800 000 000 mod 2^32 = 505 032 704).
      {"product truncated before the division",
       {0, 0, 3000, 3000},
       1600000,
       600,
       3000,
       0,
       {168344, 600}},
      {"y below the origin wraps", {0, 0, 600, 600}, 800, 600, 0, -1, {0, -7157677}},
      {"extreme values", {100, 0, 1100, 600}, 800, 600, INT_MAX, INT_MIN, {4294886, 600}},
      {"negative span: unsigned, so 0 or 1", {1000, 600, 0, 0}, 1000, 600, 500, 300, {0, 600}},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The spans are the divisors of the mapping, so the check comes first, and a failed ASSERT
    // leaves the test before a division by zero.
    ASSERT_TRUE(HasOutputSpan(c.area));
    const ScreenPoint p = MapPacketToScreen(c.area, c.width, c.height, c.pk_x, c.pk_y);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
  }
}

// A span is missing when origin and extent are equal on either axis. Negative origins are fine: -1
// to 0 is a span of 1, and INT_MIN to INT_MAX gives 2^32 - 1 in unsigned arithmetic.
TEST(TabletMapping, AreaWithoutSpanHasNoDivisor) {
  const struct {
    OutputArea area;
    bool has_span;
  } cases[] = {
      {{0, 0, 1280, 1024}, true}, {{100, 0, 100, 1024}, false}, {{0, 5, 1280, 5}, false},
      {{0, 0, 0, 0}, false},      {{-1, -1, 0, 0}, true},       {{INT_MIN, 0, INT_MAX, 1}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.area.origin_x << ".." << c.area.extent_x << ", "
                                    << c.area.origin_y << ".." << c.area.extent_y);
    EXPECT_EQ(HasOutputSpan(c.area), c.has_span);
  }
}

// The held flags live in the middle of a larger block, so that a write
// beside them shows.
struct HeldBlock {
  // With byte arrays only there is no padding, so a write just outside held lands in before or
  // after.
  uint8_t before[8];
  uint8_t held[kTabletButtons];
  uint8_t after[8];
};

// The high 16 bits of buttons hold the event, 2 for press and 1 for release, and the low 16 the
// button: 0x00020007 presses button 7. A press returns its number even when there is no flag for
// it, as with 8. The steps share one block, so each row's flags build on the rows before it.
TEST(TabletMapping, ButtonEventsTouchOnlyTheirFlag) {
  const struct {
    const char* what;
    uint32_t buttons;
    int32_t pressed;
    uint8_t held[kTabletButtons];
  } steps[] = {
      {"press 0", 0x00020000, 0, {1, 0, 0, 0, 0, 0, 0, 0}},
      {"press 7", 0x00020007, 7, {1, 0, 0, 0, 0, 0, 0, 1}},
      {"no change, button 0", 0x00000000, kNoButton, {1, 0, 0, 0, 0, 0, 0, 1}},
      {"press 8: no flag", 0x00020008, 8, {1, 0, 0, 0, 0, 0, 0, 1}},
      {"press 65535: no flag", 0x0002FFFF, 65535, {1, 0, 0, 0, 0, 0, 0, 1}},
      {"release 65535", 0x0001FFFF, kNoButton, {1, 0, 0, 0, 0, 0, 0, 1}},
      {"event 3", 0x00030000, kNoButton, {1, 0, 0, 0, 0, 0, 0, 1}},
      {"event 65535", 0xFFFF0007, kNoButton, {1, 0, 0, 0, 0, 0, 0, 1}},
      {"release 7", 0x00010007, kNoButton, {1, 0, 0, 0, 0, 0, 0, 0}},
      {"release 0", 0x00010000, kNoButton, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"release of a button not held", 0x00010003, kNoButton, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"press 2 twice", 0x00020002, 2, {0, 0, 1, 0, 0, 0, 0, 0}},
      {"press 2 again", 0x00020002, 2, {0, 0, 1, 0, 0, 0, 0, 0}},
  };
  HeldBlock block;
  // The guard bytes are neither 0 nor 1, so a stray set or clear of a flag would change them. Held
  // is zeroed afterwards because the steps start with no button down.
  std::memset(&block, 0xAA, sizeof block);
  std::memset(block.held, 0, sizeof block.held);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(ApplyButtonEvent(block.held, step.buttons), step.pressed);
    for (uint32_t b = 0; b < kTabletButtons; ++b)
      EXPECT_EQ(block.held[b], step.held[b]) << "button " << b;
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(block.before[i], 0xAA) << "before, byte " << i;
    EXPECT_EQ(block.after[i], 0xAA) << "after, byte " << i;
  }
}

}  // namespace
