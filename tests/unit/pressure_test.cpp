#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/status.h"
#include "tablet/packet_layout.h"

namespace {

TEST(PressureWidth, ScalesByTheAxisRoundsAndClamps) {
  const struct {
    uint32_t width;
    uint32_t pressure;
    PressureAxis axis;
    uint32_t expected;
  } cases[] = {
      // The 1-pixel pen: 1 + round(3p).
      {1, 0, {0, 1023}, 1},
      {1, 170, {0, 1023}, 1},     // 3p = 0.499
      {1, 171, {0, 1023}, 2},     // 3p = 0.501
      {1, 512, {0, 1023}, 3},     // 3p = 1.501
      {1, 852, {0, 1023}, 3},     // 3p = 2.498
      {1, 853, {0, 1023}, 4},     // 3p = 2.501
      {1, 1023, {0, 1023}, 4},
      // The 2-pixel pen: 1 + round(7p).
      {2, 0, {0, 1023}, 1},
      {2, 73, {0, 1023}, 1},      // 7p = 0.4995
      {2, 74, {0, 1023}, 2},      // 7p = 0.506
      {2, 512, {0, 1023}, 5},     // 7p = 3.503
      {2, 1023, {0, 1023}, 8},
      // Half-way rounds up.
      {1, 1, {0, 6}, 2},          // 3p = 0.5
      {2, 1, {0, 14}, 2},         // 7p = 0.5
      // A range that does not start at 0.
      {1, 100, {100, 1100}, 1},
      {1, 600, {100, 1100}, 3},   // p = 0.5: 1 + round(1.5)
      {1, 1100, {100, 1100}, 4},
      {2, 350, {100, 1100}, 3},   // p = 0.25: 1 + round(1.75)
      {1, 5, {-10, 10}, 3},       // p = 0.75: 1 + round(2.25)
      // Outside the range: clamped.
      {1, 99, {100, 1100}, 1},
      {1, 0, {100, 1100}, 1},
      {1, 1101, {100, 1100}, 4},
      {2, 0xFFFFFFFF, {100, 1100}, 8},
      {2, 0xFFFFFFFF, {-2147483647 - 1, 2147483647}, 8},
      {1, 0, {-2147483647 - 1, 2147483647}, 3},  // p just above 0.5: 1 + round(1.5000...)
      // No range: the pen's own width.
      {1, 500, {10, 10}, 1},
      {2, 500, {20, 10}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << ", pressure " << c.pressure
                                    << ", axis " << c.axis.min << "..." << c.axis.max);
    EXPECT_EQ(PressureWidth(c.width, c.pressure, c.axis), c.expected);
  }
}

TEST(PressureWidth, RisingPressureNeverNarrowsTheLine) {
  for (uint32_t width : {1u, 2u}) {
    const PressureAxis axis = {37, 1060};
    uint32_t last = 1;
    for (uint32_t p = 0; p <= 1100; ++p) {
      const uint32_t w = PressureWidth(width, p, axis);
      ASSERT_GE(w, last) << "width " << width << " at pressure " << p;
      last = w;
    }
    EXPECT_EQ(last, 4 * width);
  }
}

TEST(PressureAxis, OnlyARangeIsAnAxis) {
  EXPECT_TRUE(HasPressureAxis({0, 1023}));
  EXPECT_TRUE(HasPressureAxis({-5, -4}));
  EXPECT_FALSE(HasPressureAxis({0, 0}));
  EXPECT_FALSE(HasPressureAxis({1023, 0}));
}

// Little-endian words, as a driver writes them.
void PutWord(uint8_t* at, uint32_t word) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(word >> (8 * i));
}

TEST(PacketLayout, ButtonsXYAndPressureWhereTheContextAsked) {
  uint8_t packet[kMaxPacketBytes];
  std::memset(packet, 0xEE, sizeof packet);  // beyond the fields: never read
  PutWord(packet + 0, 0x00020001);
  PutWord(packet + 4, static_cast<uint32_t>(-7));
  PutWord(packet + 8, 0x12345678);
  PutWord(packet + 12, 1023);

  EXPECT_EQ(PacketBytes(kPacketData), 12u);
  PacketFields plain = ReadPacketFields(packet, kPacketData);
  EXPECT_EQ(plain.buttons, 0x00020001u);
  EXPECT_EQ(plain.x, -7);
  EXPECT_EQ(plain.y, 0x12345678);
  EXPECT_EQ(plain.pressure, 0u) << "no pressure field in a packet of buttons, x and y";

  EXPECT_EQ(kPressurePacketData, 0x05C0u);
  EXPECT_EQ(PacketBytes(kPressurePacketData), 16u);
  PacketFields pressed = ReadPacketFields(packet, kPressurePacketData);
  EXPECT_EQ(pressed.buttons, 0x00020001u);
  EXPECT_EQ(pressed.x, -7);
  EXPECT_EQ(pressed.y, 0x12345678);
  EXPECT_EQ(pressed.pressure, 1023u);
}

TEST(PacketLayout, FieldsBeforeButtonsAndAfterPressureMoveNothingOfOurs) {
  // Context, status, time, changed, serial and cursor come first, one word
  // each; Z lies between y and the pressure; orientation and rotation are
  // three words each.
  EXPECT_EQ(PacketBytes(0x3FFF), 72u);
  EXPECT_EQ(PacketBytes(0x3FFF), kMaxPacketBytes);
  uint8_t packet[kMaxPacketBytes] = {};
  PutWord(packet + 24, 0x00010002);  // buttons after six words
  PutWord(packet + 28, 100);
  PutWord(packet + 32, 200);
  PutWord(packet + 36, 999);  // z
  PutWord(packet + 40, 512);
  const PacketFields fields = ReadPacketFields(packet, 0x3FFF);
  EXPECT_EQ(fields.buttons, 0x00010002u);
  EXPECT_EQ(fields.x, 100);
  EXPECT_EQ(fields.y, 200);
  EXPECT_EQ(fields.pressure, 512u);
}

TEST(PressureCaption, TheMarkFollowsTheEraserWidth) {
  char caption[kCaptionBytes];
  FormatStatus(caption, 600, 704, 1, 16, true, nullptr);
  EXPECT_EQ(std::string(caption),
            "Dravo v0.15: 600x704 \x81\xa3" "1 \x81\xa0" "16 \x95\x4d\x88\xb3");
  FormatStatus(caption, 600, 704, 2, 4, true, "pressure on.");
  EXPECT_EQ(std::string(caption),
            "Dravo v0.15: 600x704 \x81\xa3" "2 \x81\xa0" "4 \x95\x4d\x88\xb3  pressure on.");
  FormatStatus(caption, 600, 704, 1, 16, false, "pressure off.");
  EXPECT_EQ(std::string(caption), "Dravo v0.15: 600x704 \x81\xa3" "1 \x81\xa0" "16  pressure off.");
}

}  // namespace
