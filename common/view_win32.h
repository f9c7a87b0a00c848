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

// Posted to the main window when a window manager moved it from where the
// last fit put it.
constexpr UINT kRefitMessage = WM_APP + 1;

// Sizes and places the window for the canvas (scroll bars, work area) and
// holds that place while the window manager settles.
void FitView(HWND window);
// True inside FitView: the frame it changes is painted once, at its end,
// so a WM_NCPAINT meanwhile is left unanswered (Wine's themed scroll bars
// cost up to 45 ms a paint).
bool FitViewRunning();
// WM_WINDOWPOSCHANGED: a change away from the held place posts kRefitMessage.
void NoteWindowMoved(HWND window);
// kRefitMessage: puts the window back where the fit put it, while the hold lasts.
void RestoreFittedPlace(HWND window);
// The user moves or sizes the window: the hold ends.
void ReleaseFittedPlace();
void ScrollView(HWND window, ScrollAxis axis, unsigned code, unsigned thumb);
// Copies the View from the canvas to the window's device context. Paints
// bring the colour table up to the palette first; scroll steps do not.
void CopyViewToWindow(HDC window_dc, bool reload_palette);
