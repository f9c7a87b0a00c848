// Keys, mouse and menu commands driven through the main window procedure.
#include <gtest/gtest.h>

#include <string>

#include "app/routing_win32.h"
#include "app/window_win32.h"
#include "canvas/canvas_win32.h"
#include "common/view_win32.h"
#include "res/resource.h"
#include "tablet/tablet_win32.h"
#include "window_support.h"

namespace {

// Sends keys, mouse buttons and menu commands to a real window and checks the outcome in the
// handlers' return values, the global view and canvas, and the window caption. SetUp puts those
// globals and the pen widths back to known values, because they outlast a test, and marks the
// caption so that a rewrite shows. The popup test also swaps the window's procedure and the cursor
// call, since a menu runs its own loop inside the call that opens it and has to be closed from
// within.
const char kStatus[] = "Dravo v0.15: 600x704 \x81\xa3" "1 \x81\xa0" "16";

void SetControlHeld(bool held) {
  BYTE keys[256];
  GetKeyboardState(keys);
  // The high bit of a key's byte is what GetKeyState reads as held. The state belongs to this
  // thread and outlasts the test, so TearDown clears it again.
  keys[VK_CONTROL] = held ? 0x80 : 0;
  SetKeyboardState(keys);
}

class Routing : public testing::Test {
 protected:
  void SetUp() override {
    ResetCanvas();
    g_view = {600, 704, 0, 0, {}, {}};
    // The pen widths as at start-up; other tests may have cycled them.
    while (PenWidth != 1) CyclePenWidth();
    while (EraserWidth != 16) CycleEraserWidth();
    window_ = CreateFramedWindow();
    SetWindowTextA(window_, "unchanged");
  }
  void TearDown() override {
    SetControlHeld(false);
    DestroyWindow(window_);
  }
  HWND window_ = nullptr;
};

TEST_F(Routing, KeysOutsideTheTablesGoToTheDefaultProcedure) {
  const struct {
    WPARAM key;
    // The answers for key-down and key-up, each without and with Ctrl. 'Y' for example is taken on
    // key-down only with Ctrl, '1' on key-up either way, and VK_NUMPAD1 is another code than '1'
    // and is not taken.
    bool down_handled, down_handled_with_ctrl, up_handled_plain, up_handled_with_ctrl;
  } keys[] = {
      {'A', true, true, false, false},  {'S', true, true, false, true},
      {'W', true, true, false, false},  {'Z', true, true, false, false},
      {'Y', false, true, false, false}, {'C', false, false, false, true},
      {'1', false, false, true, true},  {'2', false, false, true, true},
      {'Q', false, false, false, false}, {VK_NUMPAD1, false, false, false, false},
      {VK_LEFT, false, false, false, false}, {'3', false, false, false, false},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(testing::Message() << "key 0x" << std::hex << k.key);
    SetControlHeld(false);
    EXPECT_EQ(HandleKeyDown(window_, k.key), k.down_handled);
    EXPECT_EQ(HandleKeyUp(window_, k.key), k.up_handled_plain);
    SetControlHeld(true);
    EXPECT_EQ(HandleKeyDown(window_, k.key), k.down_handled_with_ctrl);
    if (k.key != 'S') {  // Ctrl+S saves; the snapshot tests cover it
      EXPECT_EQ(HandleKeyUp(window_, k.key), k.up_handled_with_ctrl);
    }
  }
}

TEST_F(Routing, PenKeysRewriteTheCaptionInTheShortFormat) {
  MainWindowProc(window_, WM_KEYUP, '1', 0);
  // The literal is cut before the digit because a hex escape takes in all hex digits after it:
  // \xa32 would be one escape.
  EXPECT_EQ(CaptionOf(window_), "Dravo v0.15: 600x704 \x81\xa3" "2 \x81\xa0" "16");
  MainWindowProc(window_, WM_KEYUP, '1', 0);
  EXPECT_EQ(CaptionOf(window_), "Dravo v0.15: 600x704 \x81\xa3" "1 \x81\xa0" "16");
  // SetUp left the eraser at 16, the last width, so the first step wraps to 4.
  const char* erasers[] = {"4", "8", "16"};
  for (const char* width : erasers) {
    MainWindowProc(window_, WM_KEYUP, '2', 0);
    EXPECT_EQ(CaptionOf(window_), std::string("Dravo v0.15: 600x704 \x81\xa3" "1 \x81\xa0") + width);
  }
  MainWindowProc(window_, WM_KEYDOWN, '1', 0);
  EXPECT_EQ(PenWidth, 1) << "the key-down does nothing";
}

TEST_F(Routing, ScrollKeysStepBy48AndStopAtTheEnds) {
  ASSERT_TRUE(RecreateCanvas(2000, 2000));
  FitView(window_);
  const int last_x = g_canvas.width - g_view.width;
  const int last_y = g_canvas.height - g_view.height;
  MainWindowProc(window_, WM_KEYDOWN, 'S', 0);
  EXPECT_EQ(g_view.horizontal_offset, 48);
  MainWindowProc(window_, WM_KEYDOWN, 'Z', 0);
  MainWindowProc(window_, WM_KEYDOWN, 'Z', 0);
  EXPECT_EQ(g_view.vertical_offset, 96);
  // From 48 the first step reaches 0 and the second would give -48, so it is the second that has
  // to stop.
  MainWindowProc(window_, WM_KEYDOWN, 'A', 0);
  MainWindowProc(window_, WM_KEYDOWN, 'A', 0);
  EXPECT_EQ(g_view.horizontal_offset, 0) << "stops at 0";
  // 100 steps of 48 make 4800, more than the 2000 pixels of the canvas, so both ends are reached
  // whatever the view's size.
  for (int i = 0; i < 100; ++i) {
    MainWindowProc(window_, WM_KEYDOWN, 'S', 0);
    MainWindowProc(window_, WM_KEYDOWN, 'Z', 0);
  }
  EXPECT_EQ(g_view.horizontal_offset, last_x) << "stops at the last position";
  EXPECT_EQ(g_view.vertical_offset, last_y);
  MainWindowProc(window_, WM_KEYDOWN, 'W', 0);
  EXPECT_EQ(g_view.vertical_offset, last_y - 48);
  EXPECT_EQ(CaptionOf(window_), "unchanged");

  ASSERT_TRUE(RecreateCanvas(100, 100));
  FitView(window_);
  // A and W come before their opposites S and Z, so a wrong step right or down would stay in the
  // offset instead of being undone.
  for (WPARAM key : {'A', 'S', 'W', 'Z'}) MainWindowProc(window_, WM_KEYDOWN, key, 0);
  EXPECT_EQ(g_view.horizontal_offset, 0) << "a canvas that fits does not scroll";
  EXPECT_EQ(g_view.vertical_offset, 0);
}

// A WM_COMMAND from a control (lParam its window) is no menu command; the
// same command with lParam 0 is, from a menu or an accelerator alike.
TEST_F(Routing, MenuCommandsFromControlsGoToTheDefaultProcedure) {
  g_canvas.pixels[0] = 7;
  MainWindowProc(window_, WM_COMMAND, IDM_CLEAR, reinterpret_cast<LPARAM>(window_));
  MainWindowProc(window_, WM_COMMAND, IDM_GREY_PALETTE, 1);
  MainWindowProc(window_, WM_COMMAND, IDM_BOX, 1);
  EXPECT_EQ(g_canvas.pixels[0], 7) << "lParam non-zero: not a menu command";
  EXPECT_EQ(g_canvas.info.colours[1].rgbRed, 0x78);
  EXPECT_EQ(CaptionOf(window_), "unchanged") << "nothing armed";

  // An id of no item changes nothing; Cancel disarms.
  MainWindowProc(window_, WM_COMMAND, MAKEWPARAM(IDM_BOX, 1), 0);
  EXPECT_EQ(CaptionOf(window_), kStatus + std::string("  Box: drag a rectangle."));
  // The low word is the id; the high word 1 is what an accelerator sends, where a menu sends 0 as
  // in the clear below.
  MainWindowProc(window_, WM_COMMAND, MAKEWPARAM(12345, 1), 0);
  EXPECT_EQ(CaptionOf(window_), kStatus + std::string("  Box: drag a rectangle."));
  MainWindowProc(window_, WM_COMMAND, MAKEWPARAM(IDM_CANCEL, 1), 0);
  EXPECT_EQ(CaptionOf(window_), kStatus);
  EXPECT_EQ(g_canvas.pixels[0], 7);
  MainWindowProc(window_, WM_COMMAND, IDM_CLEAR, 0);
  EXPECT_EQ(g_canvas.pixels[0], 255) << "lParam 0: the menu command";
}

// What the popup menu showed: the owner is told of each popup that opens
// (WM_INITMENUPOPUP), and once the menu is up and waiting for the user the
// menu loop sends it WM_ENTERIDLE with the menu's window, which is where the
// watch reads the menu's place and closes it.
struct MenuWatch {
  WNDPROC next;  // the window's own procedure
  int opened;
  HMENU menu;
  RECT place;
  bool given_up;
};

MenuWatch g_menus;

LRESULT CALLBACK WatchMenus(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITMENUPOPUP) {
    ++g_menus.opened;
    g_menus.menu = reinterpret_cast<HMENU>(wParam);
  } else if (message == WM_ENTERIDLE && wParam == MSGF_MENU) {
    // The menu's window has to be measured before EndMenu, which takes it down.
    GetWindowRect(reinterpret_cast<HWND>(lParam), &g_menus.place);
    EndMenu();
  }
  return CallWindowProcA(g_menus.next, window, message, wParam, lParam);
}

// Only a menu loop that never goes idle gets this far.
void CALLBACK GiveUpOnMenu(HWND, UINT, UINT_PTR, DWORD) {
  g_menus.given_up = true;
  EndMenu();
}

// Stands in for GetCursorPos, so the expected place does not depend on the real mouse.
BOOL WINAPI CursorAt300x200(POINT* point) {
  point->x = 300;
  point->y = 200;
  return TRUE;
}

TEST_F(Routing, TabAndRightButtonOpenThePopupAtTheCursor) {
  g_window.popup = GetSubMenu(LoadMenuA(GetModuleHandleA(nullptr), kMenuName), 0);
  ASSERT_NE(g_window.popup, nullptr);
  // Cleared before the procedure is swapped, as next lives in the same struct and WatchMenus
  // passes every message on through it.
  g_menus = MenuWatch();
  g_menus.next = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WatchMenus)));
  void* cursor = ReplaceUser32Import("GetCursorPos", reinterpret_cast<void*>(CursorAt300x200));
  ASSERT_NE(cursor, nullptr);
  // A timer without a window posts to this thread, so the menu's own loop dispatches it and a
  // stuck menu ends after 60 s.
  const UINT_PTR guard = SetTimer(nullptr, 0, 60000, GiveUpOnMenu);

  const struct {
    const char* what;
    UINT message;
    WPARAM wParam;
    bool opens;
  } steps[] = {
      {"Tab key-up", WM_KEYUP, VK_TAB, true},
      {"Tab key-down", WM_KEYDOWN, VK_TAB, false},
      {"right button up", WM_RBUTTONUP, 0, true},
  };
  int opened = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    HandleMenuCommand(window_, IDM_BOX);
    // Wiped so that what an earlier step left cannot pass for this step's result.
    g_menus.menu = nullptr;
    g_menus.place = {};
    // The message's own point is (10, 10), away from (300, 200), so the place checked below shows
    // that the cursor call was used.
    MainWindowProc(window_, step.message, step.wParam, MAKELPARAM(10, 10));
    if (step.opens) ++opened;
    // The count runs on over the steps: 1 after the Tab key-up, still 1 after the key-down, 2
    // after the right button.
    EXPECT_EQ(g_menus.opened, opened);
    if (step.opens) {
      EXPECT_EQ(g_menus.menu, g_window.popup);
      EXPECT_EQ(g_menus.place.left, 300) << "at the cursor";
      EXPECT_EQ(g_menus.place.top, 200);
      EXPECT_EQ(CaptionOf(window_), kStatus) << "the armed box is given up first";
    } else {
      EXPECT_EQ(CaptionOf(window_), kStatus + std::string("  Box: drag a rectangle."));
    }
  }
  KillTimer(nullptr, guard);
  ReplaceUser32Import("GetCursorPos", cursor);
  EXPECT_FALSE(g_menus.given_up) << "the menu never waited for the user";
}

}  // namespace
