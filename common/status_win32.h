// The status line: the main window's caption.
#pragma once

#include <windows.h>

// Rebuilds the caption from the canvas size, the pen widths and the message
// (the short format when message is null) and shows it (WM_SETTEXT, in UTF-16).
void ShowStatus(HWND window, const char* message);
