// Keyboard, mouse, menu and drop routing of the main window.
#pragma once

#include <windows.h>

#include "common/view_win32.h"

// Each returns true when it handled the key (the message then returns 0),
// false when it goes to DefWindowProcA. flags: the key-down's lParam.
bool HandleKeyDown(HWND window, WPARAM key, LPARAM flags = 0);
bool HandleKeyUp(HWND window, WPARAM key);
// WM_HSCROLL and WM_VSCROLL.
void HandleScroll(HWND window, ScrollAxis axis, WPARAM wParam);
// WM_COMMAND with lParam 0: the low word of wParam.
void HandleMenuCommand(HWND window, WORD id);
// At the cursor, which follows the pen.
void OpenPopupMenu(HWND window);
void HandleDroppedFiles(HWND window, HDROP drop);
// The mouse's buttons and moves, WM_POINTER* and WM_CAPTURECHANGED while
// the pen comes from Windows' own input: strokes and rectangles as tablet
// packets draw them. False when the message is not the pen's (it then goes
// to DefWindowProcW).
bool RouteWindowsInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
