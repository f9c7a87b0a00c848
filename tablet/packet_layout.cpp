/*
 * Walks the set bits of a packet's data mask from lowest to highest, the order in which the fields
 * follow one another. Sizing and reading share one field-size rule, so their offsets agree. The
 * pressure read this way can then widen a line, scaled by the device's axis.
 */
#include "tablet/packet_layout.h"

static size_t FieldBytes(uint32_t bit) {
  return bit == PK_ORIENTATION || bit == PK_ROTATION ? 12 : 4;
}

size_t PacketBytes(uint32_t data) {
  size_t bytes = 0;
  for (uint32_t bit = PK_CONTEXT; bit <= PK_ROTATION; bit <<= 1)
    if ((data & bit) != 0) bytes += FieldBytes(bit);
  return bytes;
}

static uint32_t ReadWord(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

PacketFields ReadPacketFields(const uint8_t* packet, uint32_t data) {
  PacketFields fields = {0, 0, 0, 0};
  size_t at = 0;
  for (uint32_t bit = PK_CONTEXT; bit <= PK_ROTATION; bit <<= 1) {
    if ((data & bit) == 0) continue;
    const uint32_t word = ReadWord(packet + at);
    if (bit == PK_BUTTONS) fields.buttons = word;
    if (bit == PK_X) fields.x = static_cast<int32_t>(word);
    if (bit == PK_Y) fields.y = static_cast<int32_t>(word);
    if (bit == PK_NORMAL_PRESSURE) fields.pressure = word;
    // Fields that are not kept still advance the offset: with status, x and y present, x is read
    // at 4 and y at 8.
    at += FieldBytes(bit);
  }
  return fields;
}

bool HasPressureAxis(const PressureAxis& axis) { return axis.max > axis.min; }

uint32_t PressureWidth(uint32_t width, uint32_t pressure, const PressureAxis& axis) {
  const int64_t range = int64_t{axis.max} - axis.min;
  if (range <= 0) return width;
  int64_t above = int64_t{pressure} - axis.min;
  if (above < 0) above = 0;
  if (above > range) above = range;
  // Rounded half up: (2 * growth * above + range) / (2 * range).
  const int64_t growth = 4 * int64_t{width} - 1;
  // Width 1, axis 0 to 1024, pressure 512: growth is 3, so 1 + (3072 + 1024) / 2048 = 3.
  return static_cast<uint32_t>(1 + (2 * growth * above + range) / (2 * range));
}
