// Box, Boxfill and range copy: a menu command arms one of them for one
// rectangle, which the pen then drags from its press to its release.
#pragma once

#include <windows.h>

#include "tablet/tablet_win32.h"

enum RectangleCommand { RectangleNone, RectangleBox, RectangleBoxfill, RectangleCopy };

// Arms the command (again, if one was armed) and says so in the caption.
void ArmRectangle(HWND window, RectangleCommand command);
// Disarms whatever is armed, a rectangle being dragged included, and shows
// the caption in the short format; false (nothing shown) when nothing was
// armed.
bool DisarmRectangle(HWND window);

// The 0x7FF0 packet message: a stroke, or while armed the rectangle.
void RoutePenPacket(HWND window, WPARAM wParam, LPARAM lParam);
// One packet as read, from the tablet or from Windows' own input.
void RoutePenEvent(HWND window, const PenPacket& packet);

// The rubber band lives in the window alone: a copy of the View over it
// wipes it, and these draw it again where it is being dragged. The first
// takes the paint's device context, clipped to what was painted.
void ShowRubberBandAfterPaint(HDC window_dc);
void ShowRubberBandAfterScroll(HWND window);
