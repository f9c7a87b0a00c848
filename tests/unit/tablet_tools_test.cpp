// The pen a packet draws with, the client-area test, and the steps of the
// 1 and 2 keys.
#include <gtest/gtest.h>

#include <string>

#include "tablet/stroke_tools.h"

namespace {

// Lists the held button numbers for the failure message, so that a failing combination can be read
// without decoding bits.
std::string HeldText(const uint8_t held[kTabletButtons]) {
  std::string text;
  for (uint32_t b = 0; b < kTabletButtons; ++b)
    if (held[b] != 0) text += std::to_string(b) + " ";
  return text.empty() ? "none" : text;
}

// Bit b of the combination is button b. Combination 3 holds buttons 0 and 1, so the eraser wins,
// and Shift turns it into the pen. Combination 5 holds 0 and 2 and gives the line either way.
TEST(TabletTools, HeldButtonsAndShiftChooseTheTool) {
  // Every combination of buttons 0 to 2: the highest held decides; Shift
  // swaps the pen (1) and the eraser (2), and leaves the line (3) alone.
  const uint32_t without_shift[8] = {0, 1, 2, 2, 3, 3, 3, 3};
  const uint32_t with_shift[8] = {0, 2, 1, 1, 3, 3, 3, 3};
  for (uint32_t combination = 0; combination < 8; ++combination) {
    // Each combination runs twice, with buttons 3 to 7 all up and then all down, and must give the
    // same tool both times.
    for (uint32_t high = 0; high < 2; ++high) {
      uint8_t held[kTabletButtons] = {};
      for (uint32_t b = 0; b < 3; ++b) held[b] = (combination >> b) & 1;
      // Buttons 3 to 7 are not looked at.
      for (uint32_t b = 3; b < kTabletButtons; ++b) held[b] = static_cast<uint8_t>(high);
      SCOPED_TRACE("held " + HeldText(held));
      EXPECT_EQ(ToolForHeldButtons(held, false), without_shift[combination]);
      EXPECT_EQ(ToolForHeldButtons(held, true), with_shift[combination]) << "with Shift";
    }
  }
}

// Only the number of the pressed button goes in, neither the held flags nor Shift. Numbers from 3
// up and kNoButton give no tool, so the result of a packet without a press can be passed on as it
// is.
TEST(TabletTools, PressTakesThePressedButtonsToolOnly) {
  const struct {
    int32_t button;
    uint32_t tool;
  } cases[] = {{0, kToolPen},  {1, kToolEraser}, {2, kToolLine},     {3, kToolNone},
               {7, kToolNone}, {8, kToolNone},   {65535, kToolNone}, {kNoButton, kToolNone}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "button " << c.button);
    EXPECT_EQ(ToolForPress(c.button), c.tool);
  }
}

// As unsigned, -1 is 4294967295 and fails the same comparison as a coordinate that is too large.
// The limits are exclusive: in 600 x 704 the last pixel is 599, 703.
TEST(TabletTools, InsideMeansBelowTheClientSizeAsUnsigned) {
  const struct {
    int32_t x, y;
    bool inside;
  } cases[] = {{0, 0, true},    {599, 703, true}, {600, 0, false},       {0, 704, false},
               {-1, 10, false}, {10, -1, false},  {INT32_MIN, 0, false}, {65535, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    EXPECT_EQ(InsideClient(c.x, c.y, 600, 704), c.inside);
  }
  EXPECT_FALSE(InsideClient(0, 0, 0, 0)) << "minimised: nothing is inside";
}

// Width and colour change together, and the next setting follows from the width alone. Feeding
// each result back in checks both directions twice.
TEST(TabletTools, PenWidthAlternatesBetweenGreyOneAndBlackTwo) {
  const PenSetting expected[] = {{2, kPenBlack}, {1, kPenGrey}, {2, kPenBlack}, {1, kPenGrey}};
  uint8_t width = kStartPenWidth;
  for (const PenSetting& step : expected) {
    const PenSetting next = NextPenSetting(width);
    SCOPED_TRACE(testing::Message() << "from " << int(width));
    EXPECT_EQ(next.width, step.width);
    EXPECT_EQ(next.colour, step.colour);
    width = next.width;
  }
  EXPECT_EQ(kPenGrey, 0x02787878u);
  EXPECT_EQ(kPenBlack, 0x02000000u);
}

// Two full rounds are run, so the step from 16 back to 4 is checked from a computed width as well
// as from the start value.
TEST(TabletTools, EraserWidthRunsSixteenFourEight) {
  const uint8_t expected[] = {4, 8, 16, 4, 8, 16};
  uint8_t width = kStartEraserWidth;
  for (uint8_t step : expected) {
    SCOPED_TRACE(testing::Message() << "from " << int(width));
    width = NextEraserWidth(width);
    EXPECT_EQ(width, step);
  }
}

}  // namespace
