// The one canvas of the program as every subsystem reads it: an 8-bit DIB
// section with its palette and its kept DC. canvas/ makes, resizes and
// destroys it; the View paints from it and the caption shows its size.
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/canvas_layout.h"

// BITMAPINFOHEADER followed by the 256 palette entries: one 1064-byte block,
// the master copy of the colours.
struct CanvasInfo {
  BITMAPINFOHEADER header;
  RGBQUAD colours[kPaletteEntries];
};
static_assert(sizeof(CanvasInfo) == 1064, "the canvas info block is 1064 bytes");

struct Canvas {
  int32_t width;
  int32_t height;
  CanvasInfo info;
  HBITMAP surface;  // owns the pixel memory
  uint8_t* pixels;  // valid while surface lives
  // A memory DC with the surface selected, made and released with the
  // surface: every stroke and paint draws through it, and a bitmap can be
  // selected into one DC only.
  HDC dc;
  // The surface's own colour table as it was last set (the palette of info
  // at the surface's creation, or at the last LoadCanvasColours).
  RGBQUAD loaded_colours[kPaletteEntries];
};

extern Canvas g_canvas;

// Before GDI draws into the surface or copies from it: sets the surface's
// colour table to the palette of info when the two differ. Comparing the
// colours, not counting the writes, keeps every writer of the palette
// (commands, paste, drop, undo) free of any duty here.
void LoadCanvasColours();

// The palette of the info block, as the portable core sees it.
PaletteEntry* CanvasPalette();
