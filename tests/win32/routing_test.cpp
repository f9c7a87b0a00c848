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

void SetControlHeld(bool held) {
  BYTE keys[256];
  GetKeyboardState(keys);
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
  EXPECT_EQ(MainWindowProc(window_, WM_KEYUP, '1', 0), 0);
  EXPECT_EQ(CaptionOf(window_), "Dravo v0.15: 600x704 \x81\xa3" "2 \x81\xa0" "16");
  MainWindowProc(window_, WM_KEYUP, '1', 0);
  EXPECT_EQ(CaptionOf(window_), "Dravo v0.15: 600x704 \x81\xa3" "1 \x81\xa0" "16");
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
  MainWindowProc(window_, WM_KEYDOWN, 'A', 0);
  MainWindowProc(window_, WM_KEYDOWN, 'A', 0);
  EXPECT_EQ(g_view.horizontal_offset, 0) << "stops at 0";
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
  for (WPARAM key : {'A', 'S', 'W', 'Z'}) MainWindowProc(window_, WM_KEYDOWN, key, 0);
  EXPECT_EQ(g_view.horizontal_offset, 0) << "a canvas that fits does not scroll";
  EXPECT_EQ(g_view.vertical_offset, 0);
}

TEST_F(Routing, MenuCommandsFromControlsGoToTheDefaultProcedure) {
  g_canvas.pixels[0] = 7;
  EXPECT_EQ(MainWindowProc(window_, WM_COMMAND, IDM_CLEAR, reinterpret_cast<LPARAM>(window_)), 0);
  EXPECT_EQ(MainWindowProc(window_, WM_COMMAND, IDM_GREY_PALETTE, 1), 0);
  EXPECT_EQ(g_canvas.pixels[0], 7) << "lParam non-zero: not a menu command";
  EXPECT_EQ(g_canvas.info.colours[1].rgbRed, 0x78);
  EXPECT_EQ(CaptionOf(window_), "unchanged");
  // Cancel with nothing armed, and an id of no item.
  for (WORD id : {WORD{IDM_CANCEL}, WORD{12345}}) {
    EXPECT_EQ(MainWindowProc(window_, WM_COMMAND, MAKEWPARAM(id, 1), 0), 0);
  }
  EXPECT_EQ(g_canvas.pixels[0], 7);
  EXPECT_EQ(CaptionOf(window_), "unchanged");
}

int g_menus_opened;

// The popup menu runs a modal loop; this timer runs inside it and closes it.
void CALLBACK CloseMenu(HWND, UINT, UINT_PTR, DWORD) {
  ++g_menus_opened;
  EndMenu();
}

TEST_F(Routing, TabAndRightButtonOpenThePopupAtTheCursor) {
  g_menus_opened = 0;
  SetCursorPos(300, 200);
  g_window.popup = GetSubMenu(LoadMenuA(GetModuleHandleA(nullptr), kMenuName), 0);
  ASSERT_NE(g_window.popup, nullptr);
  const UINT_PTR timer = SetTimer(nullptr, 0, 100, CloseMenu);
  EXPECT_EQ(MainWindowProc(window_, WM_KEYUP, VK_TAB, 0), 0);
  EXPECT_EQ(MainWindowProc(window_, WM_KEYDOWN, VK_TAB, 0), DefWindowProcA(window_, WM_KEYDOWN, VK_TAB, 0));
  EXPECT_EQ(MainWindowProc(window_, WM_RBUTTONUP, 0, MAKELPARAM(10, 10)), 0);
  KillTimer(nullptr, timer);
  EXPECT_EQ(g_menus_opened, 2) << "the menu opened on the Tab key-up and on the right button";
}

}  // namespace
