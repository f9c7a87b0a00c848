/*
 * Formats the caption as code page 932 bytes into the caller's buffer.
 */
#include "common/status.h"

#include <cstdio>

#include "common/texts.h"

const char kProgramCaption[] = "Dravo v0.15";
const char kClipFailedCaption[] = "Dravo v0.15 clip failed.";

// \x81\xa3 is the triangle and \x81\xa0 the square of code page 932.
void FormatStatus(char caption[kCaptionBytes], int32_t width, int32_t height, uint8_t pen_width,
                  uint8_t eraser_width, bool pressure, const char* message) {
  const char* mark = pressure ? kTextPressureMark : "";
  if (message != nullptr) {
    // The size is the constant because caption is a pointer here, and sizeof would give the
    // pointer's size. A hex digit placed directly after \xa3 or \xa0 would be read as part of the
    // escape.
    std::snprintf(caption, kCaptionBytes, "Dravo v0.15: %dx%d \x81\xa3%d \x81\xa0%d%s  %s",
                  static_cast<int>(width), static_cast<int>(height), pen_width, eraser_width, mark,
                  message);
  } else {
    std::snprintf(caption, kCaptionBytes, "Dravo v0.15: %dx%d \x81\xa3%d \x81\xa0%d%s",
                  static_cast<int>(width), static_cast<int>(height), pen_width, eraser_width, mark);
  }
}
