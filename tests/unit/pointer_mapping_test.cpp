// Windows' own input as pen events: a pen's pointer information, a touch
// and the mouse's messages, to held buttons and to the packets that lead
// there.
#include <gtest/gtest.h>

#include <string>

#include "tablet/pointer_mapping.h"

namespace {

// Turns a state into text so that one EXPECT_EQ covers point, buttons and pressure, and a failure
// prints both sides readably: {{3, 4}, 1, true, 512} becomes "(3, 4) held 1 pressure 512". The
// pressure value is printed only when has_pressure is set, so a leftover value behind a false flag
// does not fail a test.
std::string Describe(const InputState& s) {
  return "(" + std::to_string(s.point.x) + ", " + std::to_string(s.point.y) + ") held " +
         std::to_string(s.held) + (s.has_pressure ? " pressure " + std::to_string(s.pressure)
                                                  : std::string(" no pressure"));
}

// The held value is a bit mask: 1 for the tip, 2 for the eraser, 4 for the barrel button. The
// eraser replaces the tip rather than adding to it, so an eraser touching with the barrel pressed
// is 2 + 4 = 6. The barrel counts while hovering but not out of range, and cancelling clears every
// bit.
TEST(PointerMapping, PenFlagsButtonsAndPressure) {
  const uint32_t range = kPointerInRange;
  const uint32_t contact = kPointerInRange | kPointerInContact;
  const struct {
    const char* what;
    // Filled by position: pointer flags, pen flags, the mask of valid fields, pressure, x, y.
    // Pressure counts only if the mask has kPenMaskPressure, and 4000 is capped to 1024.
    PointerPenFields pen;
    InputState expected;
  } cases[] = {
      {"hovering", {range, 0, 0, 0, 10, 20}, {{10, 20}, 0, false, 0}},
      {"tip down", {contact, 0, 0, 0, 10, 20}, {{10, 20}, 1, false, 0}},
      {"tip down with pressure", {contact, 0, kPenMaskPressure, 512, 3, 4}, {{3, 4}, 1, true, 512}},
      {"hovering, pressure 0", {range, 0, kPenMaskPressure, 0, 3, 4}, {{3, 4}, 0, true, 0}},
      {"pressure not valid: ignored", {contact, 0, 0x6, 700, 3, 4}, {{3, 4}, 1, false, 0}},
      {"pressure above 1024", {contact, 0, kPenMaskPressure, 4000, 0, 0}, {{0, 0}, 1, true, 1024}},
      {"eraser end touching", {contact, kPenEraser, 0, 0, 5, 6}, {{5, 6}, 2, false, 0}},
      {"eraser end turned to the screen", {contact, kPenInverted, 0, 0, 5, 6},
       {{5, 6}, 2, false, 0}},
      {"eraser end hovering", {range, kPenInverted, 0, 0, 5, 6}, {{5, 6}, 0, false, 0}},
      {"barrel button hovering", {range, kPenBarrel, 0, 0, 7, 8}, {{7, 8}, 4, false, 0}},
      {"barrel button out of range", {0, kPenBarrel, 0, 0, 7, 8}, {{7, 8}, 0, false, 0}},
      {"barrel button, tip down", {contact, kPenBarrel, 0, 0, 7, 8}, {{7, 8}, 5, false, 0}},
      {"barrel button, eraser down", {contact, kPenBarrel | kPenEraser, 0, 0, 7, 8},
       {{7, 8}, 6, false, 0}},
      {"cancelled: nothing held", {contact | kPointerCanceled, kPenBarrel, 0, 0, 7, 8},
       {{7, 8}, 0, false, 0}},
      {"other flags do not matter", {contact | kPointerPrimary | 0x00010000, 0, 0, 0, -5, -6},
       {{-5, -6}, 1, false, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const InputState got = PenInputState(c.pen);
    EXPECT_EQ(Describe(got), Describe(c.expected));
  }
}

// Contact alone sets bit 1, and cancelling overrides it. Touch yields no pressure, and the
// negative y must come through unchanged.
TEST(PointerMapping, TouchInContactIsTheTip) {
  const struct {
    const char* what;
    uint32_t flags;
    uint32_t held;
  } cases[] = {
      {"in range", kPointerPrimary, 0},
      {"in contact", kPointerPrimary | kPointerInContact, 1},
      {"in contact, cancelled", kPointerInContact | kPointerCanceled, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Describe(TouchInputState(c.flags, 30, -40)),
              Describe({{30, -40}, c.held, false, 0}));
  }
}

// The position packs x in the low 16 bits and y in the high 16, both signed: 0x00C80064 is (100,
// 200), and 0xFFF6FFEC is (-20, -10). Read as unsigned, that x would be 65516.
TEST(PointerMapping, MouseKeysAndPackedPosition) {
  const struct {
    const char* what;
    uint32_t keys, position;
    InputState expected;
  } cases[] = {
      {"no button", 0, 0x00C80064, {{100, 200}, 0, false, 0}},
      {"left", kMouseLeft, 0x00C80064, {{100, 200}, 1, false, 0}},
      {"middle", kMouseMiddle, 0x00C80064, {{100, 200}, 2, false, 0}},
      {"left and middle", kMouseLeft | kMouseMiddle, 0, {{0, 0}, 3, false, 0}},
      {"right: no pen button", 0x0002, 0, {{0, 0}, 0, false, 0}},
      {"Shift, Ctrl and the side buttons: none", 0x0004 | 0x0008 | 0x0020 | 0x0040, 0,
       {{0, 0}, 0, false, 0}},
      {"left of and above the window while held", kMouseLeft, 0xFFF6FFEC,
       {{-20, -10}, 1, false, 0}},
      {"far right and below", kMouseLeft, 0x7FFF7FFF, {{32767, 32767}, 1, false, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Describe(MouseInputState(c.keys, c.position)), Describe(c.expected));
  }
}

// Decodes each step, event in the high half and button in the low half. A step of another shape
// prints as "odd" with its raw number, so it cannot match an expected text. A count of 0 gives the
// empty string.
std::string Steps(const uint32_t* steps, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const uint32_t event = steps[i] >> 16;
    const uint32_t button = steps[i] & 0xFFFF;
    text += event == TBN_DOWN ? "down " + std::to_string(button)
            : event == TBN_UP ? "up " + std::to_string(button)
            : event == TBN_NONE && button == 0 ? std::string("move")
                                               : "odd " + std::to_string(steps[i]);
    if (i + 1 < count) text += ", ";
  }
  return text;
}

// Only differences between the held array and the next mask make steps. Moving first puts a press
// or release at the new point; releasing before pressing means tip to eraser, {1} to mask 2, gives
// "up 0, down 1". A change of pressure alone gives no step.
TEST(PointerMapping, StepsMoveFirstThenReleasesThenPresses) {
  const struct {
    const char* what;
    // One entry per button, not a mask; entries a row leaves out are zero, so {1} holds button 0
    // only.
    uint8_t held[kTabletButtons];
    ScreenPoint last;
    InputState next;
    const char* expected;
  } cases[] = {
      {"nothing changed", {0}, {5, 5}, {{5, 5}, 0, false, 0}, ""},
      {"held, not moved", {1}, {5, 5}, {{5, 5}, 1, true, 300}, ""},
      {"moved", {0}, {5, 5}, {{6, 5}, 0, false, 0}, "move"},
      {"moved while held", {1}, {5, 5}, {{5, 9}, 1, false, 0}, "move"},
      {"pressed where it was", {0}, {5, 5}, {{5, 5}, 1, false, 0}, "down 0"},
      {"pressed elsewhere: the move comes first", {0}, {5, 5}, {{8, 5}, 1, false, 0},
       "move, down 0"},
      {"released elsewhere: the stroke reaches the point", {1}, {5, 5}, {{8, 5}, 0, false, 0},
       "move, up 0"},
      {"tip to eraser", {1}, {5, 5}, {{5, 5}, 2, false, 0}, "up 0, down 1"},
      {"barrel added while down", {1}, {5, 5}, {{5, 5}, 5, false, 0}, "down 2"},
      {"all at once", {0}, {0, 0}, {{1, 1}, 7, false, 0}, "move, down 0, down 1, down 2"},
      {"all let go", {1, 1, 1}, {1, 1}, {{1, 1}, 0, false, 0}, "up 0, up 1, up 2"},
      {"buttons 3 and up are not Windows' input", {0, 0, 0, 1, 1}, {1, 1},
       {{1, 1}, 0, false, 0}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Left uninitialised, so only the first count entries may be read.
    uint32_t steps[kMaxInputSteps];
    const int count = InputSteps(c.held, c.last, c.next, steps);
    EXPECT_EQ(Steps(steps, count), c.expected);
  }
}

}  // namespace
