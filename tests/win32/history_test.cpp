// Undo and redo through the main window procedure: strokes drawn by packet
// messages with a fake WTPacket, the keys, the captions, and a paste.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/window_win32.h"
#include "canvas/canvas_win32.h"
#include "canvas/history_win32.h"
#include "tablet/tablet_context_win32.h"
#include "tablet_support.h"
#include "window_support.h"

namespace {

void SetKeysHeld(bool control, bool shift) {
  BYTE keys[256];
  GetKeyboardState(keys);
  keys[VK_CONTROL] = control ? 0x80 : 0;
  keys[VK_SHIFT] = shift ? 0x80 : 0;
  SetKeyboardState(keys);
}

std::vector<uint8_t> CanvasBytes() {
  GdiFlush();
  return std::vector<uint8_t>(g_canvas.pixels,
                              g_canvas.pixels + PixelBytes(g_canvas.width, g_canvas.height));
}

std::string Status(const char* message) {
  return std::string(
             "Dravo v0.15: 600x704 \x81\xa3"
             "1 \x81\xa0"
             "16  ") +
         message;
}

class History : public testing::Test {
 protected:
  void SetUp() override { window_ = StartPacketWindow(); }
  void TearDown() override { EndPacketWindow(window_); }
  // A key-down with Ctrl (and Shift) held; the caption it leaves.
  std::string Key(WPARAM key, bool shift = false) {
    SetKeysHeld(true, shift);
    EXPECT_EQ(MainWindowProc(window_, WM_KEYDOWN, key, 0), 0);
    SetKeysHeld(false, false);
    return CaptionOf(window_);
  }
  HWND window_ = nullptr;
};

TEST_F(History, StrokesUndoneAndRedoneByTheKeys) {
  const std::vector<uint8_t> blank = CanvasBytes();
  EXPECT_EQ(Key('Z'), Status("nothing to undo."));
  EXPECT_EQ(Key('Y'), Status("nothing to redo."));

  // A stroke that leaves the window and comes back is one step.
  PacketAtClient(window_, Press(0), 10, 10);
  PacketAtClient(window_, 0, 100, 10);
  PacketAtClient(window_, 0, -20, 30);
  SetWindowTextA(window_, "held");
  EXPECT_EQ(Key('Z'), "held") << "a pen button is held: the stroke is not yet a step";
  PacketAtClient(window_, 0, 100, 50);
  PacketAtClient(window_, 0, 200, 50);
  PacketAtClient(window_, Release(0), 200, 50);
  const std::vector<uint8_t> first = CanvasBytes();
  ASSERT_NE(first, blank);
  PacketAtClient(window_, Press(1), 50, 10);
  PacketAtClient(window_, 0, 50, 200);
  PacketAtClient(window_, Release(1), 50, 200);
  const std::vector<uint8_t> second = CanvasBytes();
  ASSERT_NE(second, first);

  const struct {
    WPARAM key;
    bool shift;
    const char* caption;
    const std::vector<uint8_t>* canvas;
  } steps[] = {
      {'Z', false, "undone.", &first},          {'Z', false, "undone.", &blank},
      {'Z', false, "nothing to undo.", &blank}, {'Y', false, "redone.", &first},
      {'Z', true, "redone.", &second},          {'Z', true, "nothing to redo.", &second},
      {'Z', false, "undone.", &first},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << (step.shift ? "Ctrl+Shift+" : "Ctrl+")
                                    << static_cast<char>(step.key) << ": " << step.caption);
    EXPECT_EQ(Key(step.key, step.shift), Status(step.caption));
    EXPECT_TRUE(CanvasBytes() == *step.canvas);
  }
  // A new stroke drops the step that could have been redone.
  PacketAtClient(window_, Press(2), 150, 150);
  PacketAtClient(window_, 0, 200, 150);
  PacketAtClient(window_, Release(2), 200, 150);
  EXPECT_EQ(Key('Y'), Status("nothing to redo."));
  EXPECT_EQ(Key('Z'), Status("undone."));
  EXPECT_TRUE(CanvasBytes() == first);
}

TEST_F(History, KeysWithoutControlDoNotTouchTheHistory) {
  PacketAtClient(window_, Press(0), 10, 10);
  PacketAtClient(window_, 0, 100, 10);
  PacketAtClient(window_, Release(0), 100, 10);
  const std::vector<uint8_t> drawn = CanvasBytes();
  SetKeysHeld(false, false);
  EXPECT_EQ(MainWindowProc(window_, WM_KEYDOWN, 'Z', 0), 0) << "Z scrolls (here: nothing)";
  EXPECT_EQ(MainWindowProc(window_, WM_KEYDOWN, 'Y', 0),
            DefWindowProcA(window_, WM_KEYDOWN, 'Y', 0));
  EXPECT_TRUE(CanvasBytes() == drawn);
  EXPECT_EQ(g_history.done, 1u);
}

}  // namespace
