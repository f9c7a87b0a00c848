// Lost tablet packets, told by a jump in the serial numbers.
#include <gtest/gtest.h>

#include "tablet/pen_mapping.h"

namespace {

TEST(PacketLoss, AJumpInTheSerialsIsALoss) {
  // The cases fit the unsigned difference serial - last modulo 2^32. 0xFFFFFFFE then 1 gives 3, so
  // packets are missing, while 7 then 3 gives 0xFFFFFFFC, past half the range, and counts as late.
  const struct {
    const char* what;
    uint32_t last, serial;
    bool lost;
  } kCases[] = {
      {"the next one", 7, 8, false},
      {"the same one again", 7, 7, false},
      {"an older one, late", 7, 3, false},
      {"one lost", 7, 9, true},
      {"many lost", 7, 1007, true},
      {"wrapping to 0", 0xFFFFFFFFu, 0, false},
      {"lost across the wrap", 0xFFFFFFFEu, 1, true},
      {"half the range ahead counts as older", 7, 7 + 0x80000000u, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PacketsLostBefore(c.last, c.serial), c.lost) << c.last << " then " << c.serial;
  }
}

TEST(PacketLoss, ReleasingAllButtonsClearsEveryFlag) {
  // Sets the first and the last button too, so a loop that stops short at either end shows.
  uint8_t held[kTabletButtons] = {1, 0, 1, 0, 0, 0, 0, 1};
  ReleaseAllButtons(held);
  EXPECT_FALSE(AnyButtonHeld(held));
}

}  // namespace
