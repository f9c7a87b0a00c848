// The main window: its class, its creation and its procedure.
#pragma once

#include <windows.h>

#include "common/main_window_win32.h"

extern const char kWindowClassName[];  // "QuorelWClass"

bool RegisterMainWindowClass(HINSTANCE instance);
// Creates the main window and places it at the top right of the screen;
// null on failure. Without a tablet it still opens, after the tablet's box,
// and the pen comes from Windows' own input.
HWND CreateMainWindow(HINSTANCE instance);
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
