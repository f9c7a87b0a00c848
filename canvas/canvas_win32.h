// The one canvas of the program: an 8-bit DIB section with its palette, and
// the WorkArea that snapshot saving encodes in.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "canvas/canvas_layout.h"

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

constexpr size_t kWorkAreaBytes = 0x400000;
extern uint8_t* g_work_area;  // base of the reserved range

// Start-up: reserves the WorkArea and creates the white 600 x 704 canvas.
// On failure it has shown its message box.
bool CreateCanvas();
// Replaces the surface by one of the new size. The new surface is made first:
// on failure (or a size outside 1..65535, or memory that cannot be
// addressed) the canvas is exactly as before. The palette is kept; the new
// pixels are not initialised.
bool RecreateCanvas(int32_t width, int32_t height);
// The same, keeping the picture: the top-left corner stays, the picture is
// cut off or extended with white (index 255), the palette is kept. On
// failure the canvas is exactly as before.
bool ResizeCanvas(int32_t width, int32_t height);
void DestroyCanvas();

// Before GDI draws into the surface or copies from it: sets the surface's
// colour table to the palette of info when the two differ. Comparing the
// colours, not counting the writes, keeps every writer of the palette
// (commands, paste, drop, undo) free of any duty here.
void LoadCanvasColours();

// The palette of the info block, as the portable core sees it.
PaletteEntry* CanvasPalette();

// Scratch memory of at least `bytes` for one save: committed at the WorkArea
// base when it fits the reservation, else a separate range reserved and
// committed for this save alone. Null on failure. Give it back with
// ReleaseWorkArea(area, bytes) before the message ends.
uint8_t* CommitWorkArea(size_t bytes);
void ReleaseWorkArea(uint8_t* area, size_t bytes);
