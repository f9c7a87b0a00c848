/*
 * Holds the shared canvas record and brings the surface's colour table into line with the master
 * palette.
 */
#include "common/canvas_record_win32.h"

#include <cstring>

Canvas g_canvas;

PaletteEntry* CanvasPalette() {
  static_assert(sizeof(RGBQUAD) == sizeof(PaletteEntry), "palette entries are RGBQUADs");
  return reinterpret_cast<PaletteEntry*>(g_canvas.info.colours);
}

void LoadCanvasColours() {
  const size_t bytes = sizeof g_canvas.loaded_colours;
  if (g_canvas.dc == nullptr ||
      std::memcmp(g_canvas.loaded_colours, g_canvas.info.colours, bytes) == 0)
    return;
  SetDIBColorTable(g_canvas.dc, 0, kPaletteEntries, g_canvas.info.colours);
  // Remembers what was set, so the next call with unchanged colours returns early.
  std::memcpy(g_canvas.loaded_colours, g_canvas.info.colours, bytes);
}
