// Caption texts of the status line: portable formatting.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kCaptionBytes = 260;
extern const char kProgramCaption[];     // "Dravo v0.15"
extern const char kClipFailedCaption[];  // "Dravo v0.15 clip failed."

// Long format with a message, short format when message is null; " 筆圧"
// after the widths while pressure is on. The result always fits in
// kCaptionBytes (a long message is cut, never overflows).
void FormatStatus(char caption[kCaptionBytes], int32_t width, int32_t height,
                  uint8_t pen_width, uint8_t eraser_width, bool pressure, const char* message);
