// The canvas through the clipboard, as a CF_DIB bitmap.
#pragma once

#include <windows.h>

#include <cstdint>

#include "canvas/canvas_layout.h"

enum PasteResult : uint8_t {
  PasteCannotOpen = 0,
  PasteSurfaceFailed = 1,
  PasteTooManyColours = 2,
  PasteNoDib = 3,
  PasteLoaded = 255,
};

// The whole canvas as one CF_DIB block owned by the clipboard; false when
// the block could not be made or handed over (nothing is left behind).
bool CopyToClipboard(HWND window);
// The same for a rectangle of the canvas (non-empty, on the canvas): its
// pixels in the same layout, 8 bits, the whole palette, rows padded to 4
// bytes.
bool CopyRectToClipboard(HWND window, const CanvasRect& rect);
// Replaces the canvas by the CF_DIB bitmap on the clipboard. For every result
// but PasteLoaded it has shown its message box, owned by window, and the
// canvas is as it was.
PasteResult PasteFromClipboard(HWND window);

// Ctrl+C and the menu's paste command.
void RunCopyCommand(HWND window);
// Range copy's end: the rectangle to the clipboard, "clipped." in the
// caption, or the caption of a failed copy.
void RunRectCopyCommand(HWND window, const CanvasRect& rect);
void RunPasteCommand(HWND window);
