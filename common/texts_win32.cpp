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
  // The default handling repaints the whole frame for a new caption, the
  // scroll bars too, and Wine's scroll bars cost 20 to 45 ms on a large
  // window (the caption alone about 1 ms): a pen's packets wait that long
  // behind every caption. The scroll bars have not changed, so their style
  // bits are off while the caption is set, which leaves them out of that
  // repaint; no frame is recalculated in between, so nothing moves.
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  const LONG_PTR bars = style & (WS_HSCROLL | WS_VSCROLL);
  if (bars != 0) SetWindowLongPtrW(window, GWL_STYLE, style & ~bars);
  SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide));
  if (bars != 0) SetWindowLongPtrW(window, GWL_STYLE, style);
}
