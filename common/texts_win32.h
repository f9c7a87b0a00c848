// The program's texts on the screen: they are code page 932 bytes
// (common/texts.h, the caption formats), shown through the Unicode
// functions, so that they read the same whatever code page the system has.
#pragma once

#include <windows.h>

constexpr int kWideTextChars = 512;  // room for any of the program's texts

// The code page 932 text as UTF-16, always terminated; bytes beyond the
// room are left off.
void WidenText(const char* text, wchar_t (&wide)[kWideTextChars]);

// Sets the window's caption to the code page 932 text (WM_SETTEXT).
void ShowCaption(HWND window, const char* text);
