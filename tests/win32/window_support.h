// Set-up shared by the in-process Win32 tests.
#pragma once

#include <windows.h>

#include <string>

// A visible top-level window with the main window's styles and size limits
// and a default window procedure otherwise; destroy it with DestroyWindow.
HWND CreateFramedWindow();

// The canvas as at start-up (600 x 704, white, no history), made afresh.
void ResetCanvas();

// The window's caption as bytes.
std::string CaptionOf(HWND window);

// Runs the messages waiting for this thread.
void PumpMessages();
