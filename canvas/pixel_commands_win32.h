// The whole-canvas operations on the one canvas, and the menu command that
// runs each of them.
#pragma once

#include <windows.h>

void FlipCanvas();
void SortMonoPalette();
void ApplyLineArtCurve();
void ClearCanvas();

// GdiFlush, the operation, a repaint without erasing, and the message in the
// caption when there is one (null keeps the caption as it is).
void RunCanvasCommand(HWND window, void (*operation)(), const char* message);
