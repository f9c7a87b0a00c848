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

// Posted to the main window when the window manager changed the fitted
// window: the window is put right again once the change has been handled.
constexpr UINT kRefitWindowMessage = WM_APP + 1;

void FitView(HWND window);
// On WM_WINDOWPOSCHANGED: whether the system (a window manager) changed
// the size the last fit gave the window, or put its caption out of reach;
// if so, posts kRefitWindowMessage.
void CheckFittedWindow(HWND window);
// On kRefitWindowMessage: moves the window back to its fitted place.
void RefitWindow(HWND window);
void ScrollView(HWND window, ScrollAxis axis, unsigned code, unsigned thumb);
// Copies the View from the canvas to the window's device context. Paints
// bring the colour table up to the palette first; scroll steps do not.
void CopyViewToWindow(HDC window_dc, bool reload_palette);
