// The fields of a tablet packet as the context's lcPktData lays them out,
// and the pen's pressure as the width of a line. Portable, no platform
// types.
#pragma once

#include <cstddef>
#include <cstdint>

// Packet data bits, in the order their fields appear in a packet.
constexpr uint32_t PK_CONTEXT = 0x0001;
constexpr uint32_t PK_STATUS = 0x0002;
constexpr uint32_t PK_TIME = 0x0004;
constexpr uint32_t PK_CHANGED = 0x0008;
constexpr uint32_t PK_SERIAL_NUMBER = 0x0010;
constexpr uint32_t PK_CURSOR = 0x0020;
constexpr uint32_t PK_BUTTONS = 0x0040;
constexpr uint32_t PK_X = 0x0080;
constexpr uint32_t PK_Y = 0x0100;
constexpr uint32_t PK_Z = 0x0200;
constexpr uint32_t PK_NORMAL_PRESSURE = 0x0400;
constexpr uint32_t PK_TANGENT_PRESSURE = 0x0800;
constexpr uint32_t PK_ORIENTATION = 0x1000;
constexpr uint32_t PK_ROTATION = 0x2000;

// What the program asks for: buttons, x and y, and the pressure with them
// while pressure is on.
constexpr uint32_t kPacketData = PK_BUTTONS | PK_X | PK_Y;
constexpr uint32_t kPressurePacketData = kPacketData | PK_NORMAL_PRESSURE;

// The most bytes a packet can take: every field, orientation and rotation
// three 32-bit values each, the others one.
constexpr size_t kMaxPacketBytes = 72;

// The fields the program reads; one that the packet does not carry is 0.
struct PacketFields {
  uint32_t buttons;
  int32_t x, y;
  uint32_t pressure;
};

// Bytes of a packet with the fields of data.
size_t PacketBytes(uint32_t data);

// Reads the fields out of a packet laid out by data (little-endian).
PacketFields ReadPacketFields(const uint8_t* packet, uint32_t data);

// The device's pressure axis (DVC_NPRESSURE): a pen with no pressure axis
// has max <= min.
struct PressureAxis {
  int32_t min, max;
};

bool HasPressureAxis(const PressureAxis& axis);

// The width of a pressed pen: 1 + round((4 * width - 1) * p), p the pressure
// scaled to 0...1 by the axis and clamped. A pen of 1 pixel draws 1 to 4, one
// of 2 pixels 1 to 8. An axis without a range leaves the width as it is.
uint32_t PressureWidth(uint32_t width, uint32_t pressure, const PressureAxis& axis);
