// What the size dialog accepts in its two fields: portable, no platform types.
#pragma once

#include <cstdint>

// The largest width or height the dialog takes.
constexpr int32_t kMaxDialogSide = 16384;

// A field's text as a canvas side: only the digits 0 to 9 (leading zeros
// allowed, no sign, no blank), a whole number from 1 to kMaxDialogSide.
// False for anything else, *side untouched.
bool ParseCanvasSide(const char* text, int32_t* side);
