// The pen around the program's modal loops, the texts as UTF-16 and the
// scroll keys with modifiers, driven through the main window procedure.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/window_win32.h"
#include "canvas/canvas_win32.h"
#include "common/modal_win32.h"
#include "common/status_win32.h"
#include "common/texts.h"
#include "common/texts_win32.h"
#include "common/view_win32.h"
#include "tablet/tablet_win32.h"
#include "tablet_support.h"
#include "window_support.h"

namespace {

// Pixels of the canvas that are not the white paper.
int InkedPixels() {
  GdiFlush();
  int count = 0;
  const size_t bytes = PixelBytes(g_canvas.width, g_canvas.height);
  for (size_t i = 0; i < bytes; ++i) count += g_canvas.pixels[i] != 255;
  return count;
}

// Handles the end-of-loop message that EndModal posted, as the message
// loop would; false when none was posted.
bool HandleModalEnded(HWND window) {
  MSG msg;
  if (!PeekMessageW(&msg, window, kModalEndedMessage, kModalEndedMessage, PM_REMOVE)) return false;
  MainWindowProc(window, msg.message, msg.wParam, msg.lParam);
  return true;
}

TEST(DesktopPen, PacketsOfAModalLoopNeverDrawAndAHeldPressWaitsForTheRelease) {
  const struct {
    const char* what;
    bool released_in_the_loop;  // else released once the loop has ended
  } cases[] = {{"tapped during the loop", true}, {"held after the loop", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HWND window = StartPacketWindow();
    g_modal = {window, 0, 0};
    BeginModal();
    PacketAtClient(window, Press(0), 20, 50);
    PacketAtClient(window, 0, 60, 50);
    if (c.released_in_the_loop) PacketAtClient(window, Release(0), 60, 50);
    EndModal();
    // Posted before the loop's end was handled: the loop's own packet.
    PacketAtClient(window, 0, 100, 50);
    EXPECT_TRUE(HandleModalEnded(window)) << "no end-of-loop message";
    EXPECT_EQ(InkedPixels(), 0) << "the loop's packets drew";

    // After the loop: a held button draws nothing until it is released.
    PacketAtClient(window, 0, 140, 50);
    EXPECT_EQ(AnyButtonHeld(ButtonState), !c.released_in_the_loop);
    if (!c.released_in_the_loop) {
      PacketAtClient(window, 0, 180, 50);
      PacketAtClient(window, Release(0), 180, 50);
      EXPECT_EQ(InkedPixels(), 0) << "the held press drew after the loop";
    }
    // The next press draws at once.
    PacketAtClient(window, Press(0), 20, 150);
    PacketAtClient(window, 0, 70, 150);
    EXPECT_EQ(InkedPixels(), 50) << "a fresh stroke after the loop";
    PacketAtClient(window, Release(0), 70, 150);
    EndPacketWindow(window);
  }
  g_modal = {};
}

TEST(DesktopPen, NestedLoopsEndOnceWithTheOutermost) {
  HWND window = StartPacketWindow();
  g_modal = {window, 0, 0};
  BeginModal();
  BeginModal();  // a box of the size dialog
  EndModal();
  EXPECT_FALSE(HandleModalEnded(window)) << "the dialog still runs";
  PacketAtClient(window, Press(0), 20, 50);
  PacketAtClient(window, 0, 60, 50);
  PacketAtClient(window, Release(0), 60, 50);
  EndModal();
  EXPECT_TRUE(HandleModalEnded(window));
  EXPECT_EQ(InkedPixels(), 0);
  EXPECT_FALSE(InModalLoop());
  EndPacketWindow(window);
  g_modal = {};
}

std::wstring WideCaptionOf(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}

TEST(DesktopTexts, CodePage932TextsBecomeTheirUnicodeCharacters) {
  const struct {
    const char* text;
    const wchar_t* wide;
  } cases[] = {
      {kTextErrorCaption, L"\u30a8\u30e9\u30fc"},  // エラー
      {kTextClipboardNoDib, L"\u30af\u30ea\u30c3\u30d7\u30dc\u30fc\u30c9\u306b"
                            L"CF_DIB\u304c\u3042\u308a\u307e\u305b\u3093"},
      {kTextDibSectionFailedStart, L"DIBsection\u4f5c\u6210\u5931\u6557"},
      {"\xd3\xc9\xb8\xdb\xca\xdf\xda\xaf\xc4\x82\xcc\xbf\xb0\xc4",  // ﾓﾉｸﾛﾊﾟﾚｯﾄのｿｰﾄ
       L"\uff93\uff89\uff78\uff9b\uff8a\uff9f\uff9a\uff6f\uff84\u306e\uff7f\uff70\uff84"},
      {"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    wchar_t wide[kWideTextChars];
    WidenText(c.text, wide);
    EXPECT_EQ(std::wstring(wide), std::wstring(c.wide));
  }
  // A text longer than the room is cut, never overflows it.
  std::string long_text(3 * kWideTextChars, 'x');
  wchar_t wide[kWideTextChars];
  WidenText(long_text.c_str(), wide);
  EXPECT_EQ(std::wstring(wide), std::wstring(kWideTextChars - 1, L'x'));
}

TEST(DesktopTexts, TheCaptionIsSetInUtf16AndReadsBackAsCodePage932) {
  ResetCanvas();
  HWND window = CreateFramedWindow();
  ShowStatus(window, "saved _0000.PNG");
  EXPECT_EQ(WideCaptionOf(window), L"Dravo v0.15: 600x704 \u25b21 \u25a116  saved _0000.PNG");
  EXPECT_EQ(CaptionOf(window), "Dravo v0.15: 600x704 \x81\xa3" "1 \x81\xa0" "16  saved _0000.PNG");
  DestroyWindow(window);
}

void SetModifiers(bool ctrl, bool alt, bool shift) {
  BYTE keys[256];
  GetKeyboardState(keys);
  keys[VK_CONTROL] = ctrl ? 0x80 : 0;
  keys[VK_MENU] = alt ? 0x80 : 0;
  keys[VK_SHIFT] = shift ? 0x80 : 0;
  SetKeyboardState(keys);
}

TEST(DesktopKeys, ScrollKeysScrollOnlyWithoutCtrlAndAlt) {
  const struct {
    bool ctrl, alt, shift, scrolls;
  } modifiers[] = {{false, false, false, true}, {false, false, true, true},
                   {true, false, false, false}, {false, true, false, false},
                   {true, true, false, false},  {true, false, true, false}};
  for (const auto& m : modifiers) {
    for (WPARAM key : {'A', 'S', 'W'}) {  // Ctrl+Z is undo, Ctrl+Shift+Z redo
      SCOPED_TRACE(testing::Message() << "key " << static_cast<char>(key) << " ctrl " << m.ctrl
                                      << " alt " << m.alt << " shift " << m.shift);
      ResetCanvas();
      HWND window = CreateFramedWindow();
      ASSERT_TRUE(RecreateCanvas(2000, 2000));
      FitView(window);
      MainWindowProc(window, WM_KEYDOWN, 'S', 0);  // from 48, 48 both ways are open
      MainWindowProc(window, WM_KEYDOWN, 'Z', 0);
      SetModifiers(m.ctrl, m.alt, m.shift);
      EXPECT_EQ(MainWindowProc(window, WM_KEYDOWN, key, 0), 0);
      SetModifiers(false, false, false);
      const int step = m.scrolls ? 48 : 0;
      EXPECT_EQ(g_view.horizontal_offset, key == 'A' ? 48 - step : key == 'S' ? 48 + step : 48);
      EXPECT_EQ(g_view.vertical_offset, key == 'W' ? 48 - step : 48);
      DestroyWindow(window);
    }
  }
}

}  // namespace
