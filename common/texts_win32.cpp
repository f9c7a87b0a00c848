#include "common/texts_win32.h"

#include <cstring>

constexpr UINT kTextCodePage = 932;

void WidenText(const char* text, wchar_t (&wide)[kWideTextChars]) {
  // A byte of code page 932 gives at most one UTF-16 unit, so the bytes
  // that fit the room convert whole. The program's texts are far shorter.
  const int length = static_cast<int>(strnlen(text, kWideTextChars - 1));
  const int chars = MultiByteToWideChar(kTextCodePage, 0, text, length, wide, kWideTextChars - 1);
  wide[chars > 0 ? chars : 0] = L'\0';
}

void ShowCaption(HWND window, const char* text) {
  wchar_t wide[kWideTextChars];
  WidenText(text, wide);
  SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide));
}
