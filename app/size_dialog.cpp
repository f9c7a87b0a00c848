/*
 * Reads a size field digit by digit and stores the number only once the whole text has passed.
 */
#include "app/size_dialog.h"

bool ParseCanvasSide(const char* text, int32_t* side) {
  if (text == nullptr || *text == '\0') return false;
  int32_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + (*c - '0');
    // value was at most 16384 before this digit, so it is at most 163849 here.
    if (value > kMaxDialogSide) return false;  // stops long before an overflow
  }
  if (value < 1) return false;
  *side = value;
  return true;
}
