// The View and the window's scroll bars.
#pragma once

#include <windows.h>

#include <cstdint>

struct View {
  uint16_t width;
  uint16_t height;
  uint16_t vertical_offset;    // first visible row, from the top of the picture
  uint16_t horizontal_offset;  // first visible column
  SCROLLINFO vertical_bar;     // the state last given to each bar
  SCROLLINFO horizontal_bar;
};

extern View g_view;

enum ScrollAxis { ScrollVertical, ScrollHorizontal };

void FitView(HWND window);
void ScrollView(HWND window, ScrollAxis axis, unsigned code, unsigned thumb);
// Copies the View from the canvas to the window's device context. Paints
// bring the colour table up to the palette first; scroll steps do not.
void CopyViewToWindow(HDC window_dc, bool reload_palette);
