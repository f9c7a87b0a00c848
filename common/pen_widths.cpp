/*
 * Holds the shared pen settings at their start-up values.
 */
#include "common/pen_widths.h"

uint8_t PenWidth = kStartPenWidth;
uint8_t EraserWidth = kStartEraserWidth;
bool PressureOn = false;
