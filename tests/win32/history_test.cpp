// Undo and redo through the main window procedure: strokes drawn by packet
// messages with a fake WTPacket, the keys, the captions, and undo and redo
// of a replacement when memory or a surface cannot be had.
#include <gtest/gtest.h>

#include <cstdlib>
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

std::string Status(const char* message, int width = 600, int height = 704) {
  return "Dravo v0.15: " + std::to_string(width) + "x" + std::to_string(height) +
         " \x81\xa3"
         "1 \x81\xa0"
         "16  " +
         message;
}

// The history's blocks from the C heap, or none while memory is out.
bool g_memory_out = false;

void* AllocateUnlessOut(void*, size_t bytes) { return g_memory_out ? nullptr : malloc(bytes); }
void* ReallocateUnlessOut(void*, void* block, size_t bytes) {
  return g_memory_out ? nullptr : realloc(block, bytes);
}
void ReleaseBlock(void*, void* block) { free(block); }

const HistoryAllocator kAllocatorUnlessOut = {AllocateUnlessOut, ReallocateUnlessOut, ReleaseBlock,
                                              nullptr};

class History : public testing::Test {
 protected:
  void SetUp() override {
    window_ = StartPacketWindow();
    g_memory_out = false;
    ClearHistory(&g_history);
    g_history.allocator = &kAllocatorUnlessOut;
  }
  void TearDown() override {
    g_create_dib_section = CreateDIBSection;
    g_memory_out = false;
    EndPacketWindow(window_);
    ClearHistory(&g_history);
    g_history.allocator = nullptr;
  }
  // A key-down with Ctrl (and Shift) held; the caption it leaves.
  std::string Key(WPARAM key, bool shift = false) {
    SetKeysHeld(true, shift);
    MainWindowProc(window_, WM_KEYDOWN, key, 0);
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

// Z (which scrolls, here nothing) and Y alone neither undo nor redo: with a
// step each way, the canvas and the caption stay, and both steps are still
// there for Ctrl+Z and Ctrl+Y.
TEST_F(History, KeysWithoutControlDoNotTouchTheHistory) {
  PacketAtClient(window_, Press(0), 10, 10);
  PacketAtClient(window_, 0, 100, 10);
  PacketAtClient(window_, Release(0), 100, 10);
  const std::vector<uint8_t> first = CanvasBytes();
  PacketAtClient(window_, Press(0), 10, 50);
  PacketAtClient(window_, 0, 100, 50);
  PacketAtClient(window_, Release(0), 100, 50);
  const std::vector<uint8_t> second = CanvasBytes();
  ASSERT_EQ(Key('Z'), Status("undone."));
  ASSERT_TRUE(CanvasBytes() == first);
  for (WPARAM key : {WPARAM{'Z'}, WPARAM{'Y'}}) {
    SCOPED_TRACE(testing::Message() << static_cast<char>(key) << " without Ctrl");
    SetWindowTextA(window_, "before");
    SetKeysHeld(false, false);
    MainWindowProc(window_, WM_KEYDOWN, key, 0);
    EXPECT_EQ(CaptionOf(window_), "before");
    EXPECT_TRUE(CanvasBytes() == first);
  }
  EXPECT_EQ(Key('Y'), Status("redone."));
  EXPECT_TRUE(CanvasBytes() == second);
  EXPECT_EQ(Key('Z'), Status("undone."));
  EXPECT_EQ(Key('Z'), Status("undone."));
  EXPECT_EQ(Key('Z'), Status("nothing to undo."));
}

// Undo and redo of a replacement (here a resize, as the size dialog makes
// one) need a block for the present pixels and a surface of the other size.
// Without either the caption says so, the canvas stays as it is, and the
// step is still there once memory is back.
TEST_F(History, UndoAndRedoFailWhenMemoryRunsOut) {
  const struct {
    const char* what;
    bool surface;  // no surface can be made; else the history gets no memory
    bool redo;
  } kCases[] = {
      {"undo, no memory", false, false},
      {"undo, no surface", true, false},
      {"redo, no memory", false, true},
      {"redo, no surface", true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ClearHistory(&g_history);
    ASSERT_TRUE(RecreateCanvas(600, 704));
    GdiFlush();
    for (size_t i = 0; i < PixelBytes(600, 704); ++i) {
      g_canvas.pixels[i] = static_cast<uint8_t>(i * 7 + i / 604);
    }
    const std::vector<uint8_t> drawn = CanvasBytes();
    ASSERT_TRUE(ResizeCanvas(300, 200));
    const std::vector<uint8_t> resized = CanvasBytes();
    if (c.redo) {
      ASSERT_EQ(Key('Z'), Status("undone."));
    }
    // Where the canvas is (resized, or drawn after the undo) and where the
    // step would take it.
    struct State {
      const std::vector<uint8_t>* bytes;
      int width, height;
    };
    const State resized_state = {&resized, 300, 200}, drawn_state = {&drawn, 600, 704};
    const State now = c.redo ? drawn_state : resized_state;
    const State other = c.redo ? resized_state : drawn_state;
    const WPARAM move = c.redo ? 'Y' : 'Z', back = c.redo ? 'Z' : 'Y';
    const HBITMAP surface = g_canvas.surface;

    if (c.surface) {
      g_create_dib_section = RefuseSurface;
    } else {
      g_memory_out = true;
    }
    EXPECT_EQ(Key(move), Status(c.redo ? "redo failed." : "undo failed.", now.width, now.height));
    g_create_dib_section = CreateDIBSection;
    g_memory_out = false;
    EXPECT_EQ(g_canvas.surface, surface) << "the surface was replaced";
    EXPECT_EQ(g_canvas.width, now.width);
    EXPECT_EQ(g_canvas.height, now.height);
    EXPECT_TRUE(CanvasBytes() == *now.bytes);

    // Memory is back: the same step moves, and back again.
    EXPECT_EQ(Key(move), Status(c.redo ? "redone." : "undone.", other.width, other.height));
    EXPECT_TRUE(CanvasBytes() == *other.bytes);
    EXPECT_EQ(Key(back), Status(c.redo ? "undone." : "redone.", now.width, now.height));
    EXPECT_TRUE(CanvasBytes() == *now.bytes);
  }
}

}  // namespace
