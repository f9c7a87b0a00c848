// The pen from Windows' own input when no tablet answers: the start-up
// without a Wintab library, mouse messages and WM_POINTER messages (with a
// stand-in for GetPointerPenInfo) sent to the window procedure, drawing
// through the strokes that tablet packets draw.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/window_win32.h"
#include "canvas/canvas_win32.h"
#include "common/modal_win32.h"
#include "common/pen_widths.h"
#include "tablet/tablet_binding_win32.h"
#include "tablet/tablet_context_win32.h"
#include "tablet/tablet_win32.h"
#include "tablet/windows_input_win32.h"
#include "tablet_support.h"
#include "window_support.h"

namespace {

// The tests fill the canvas with this value first, so a pixel that still reads 7 was not touched.
// The strokes they expect leave 0, 1 or 255.
const uint8_t kBackground = 7;  // no pen writes it
// The literals are split after \xa3 and \xa0 because a hex escape takes every hex digit that
// follows. Joined up, the digits of "1" and "16" would become part of the escape.
const char kNoTabletCaption[] = "Dravo v0.15: 600x704 \x81\xa3" "1 \x81\xa0" "16  no tablet: mouse.";

// GDI may batch drawing calls, so they are flushed before the pixel memory is read directly. The
// point is not clamped here, so callers pass coordinates inside the canvas.
uint8_t CanvasAt(int x, int y) {
  GdiFlush();
  return g_canvas.pixels[PixelOffset(g_canvas.width, g_canvas.height, x, y)];
}

// Flushing first keeps drawing that is still queued from landing on top of the fresh fill.
void FillCanvas(uint8_t index) {
  GdiFlush();
  std::memset(g_canvas.pixels, index, PixelBytes(g_canvas.width, g_canvas.height));
}

// Counts matching pixels in column x from y0 up to but not including y1, whether or not they
// adjoin. For a stroke along y = 100, the range 80 to 120 looks at 40 rows, enough to hold the
// eraser's 16.
int RowsWith(uint8_t index, int x, int y0, int y1) {
  int rows = 0;
  for (int y = y0; y < y1; ++y) rows += CanvasAt(x, y) == index;
  return rows;
}

// Replaces the calling thread's whole key table, so passing false releases every other key too.
// The high bit, 0x80, marks a key as down.
void HoldShift(bool held) {
  BYTE keys[256] = {};
  if (held) keys[VK_SHIFT] = keys[VK_LSHIFT] = 0x80;
  SetKeyboardState(keys);
}

// The packet window with Windows' input on and the pointer functions as given.
HWND StartInputWindow(GetPointerPenInfoFunction pen_info = nullptr,
                      GetPointerInfoFunction pointer_info = nullptr) {
  HWND window = StartPacketWindow();
  g_tablet_context.handle = nullptr;
  // The reset comes before the fields are set, so nothing carries over from an earlier window and
  // the functions passed in are not wiped again.
  g_windows_input = WindowsInput();
  g_windows_input.on = true;
  g_windows_input.get_pointer_pen_info = pen_info;
  g_windows_input.get_pointer_info = pointer_info;
  FillCanvas(kBackground);
  return window;
}

void EndInputWindow(HWND window) {
  // These are globals that outlive the window. Pressure left on, for example, would change the
  // stroke widths that the next case measures.
  g_windows_input = WindowsInput();
  PressureOn = false;
  ReleaseCapture();
  EndPacketWindow(window);
}

// Calls the window procedure directly, so the message is handled before this returns and the real
// cursor never moves. x and y are client coordinates, and keys is the MK_ mask of what is held
// after the event, which is why a release passes no button.
LRESULT Mouse(HWND window, UINT message, WPARAM keys, int x, int y) {
  return MainWindowProc(window, message, keys, MAKELPARAM(x, y));
}

// -- Start-up -------------------------------------------------------------------

// Makes the main window as the program does; returns it with the boxes seen.
HWND CreateWindowSeeingBoxes(std::vector<SeenBox>* boxes) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  RegisterMainWindowClass(instance);  // false when an earlier test registered it
  HWND window = nullptr;
  *boxes = RunClosingBoxes([&] { window = CreateMainWindow(instance); });
  // If no window was made, the remaining start-up steps are skipped and null goes back to the
  // caller, where ExpectBoxThenMouseWindow checks for it.
  if (window != nullptr) {
    PumpMessages();  // the end of the box's modal loop among them
    ResetCanvas();
    CreatePens();
    ShowInputAtStart(window);
  }
  return window;
}

void ExpectBoxThenMouseWindow(const std::vector<SeenBox>& boxes, HWND window, const char* text) {
  // The count is asserted before boxes[0] is read. A failing ASSERT leaves only this helper, and
  // the calling test carries on after it.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "WinTab");
  EXPECT_EQ(boxes[0].text, text);
  EXPECT_EQ(boxes[0].owner, nullptr);
  ASSERT_NE(window, nullptr) << "the window opens after the box";
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_TRUE(g_windows_input.on);
  EXPECT_EQ(g_tablet_context.handle, nullptr);
  EXPECT_EQ(CaptionOf(window), kNoTabletCaption);
}

TEST(WindowsInput, WithoutTheWintabLibraryTheBoxThenTheWindowForTheMouse) {
  // The same test body runs in two processes. The parent starts the child, reports any problem
  // text as its own failure and returns; everything below this block runs in the child only.
  if (!InTabletChild()) {
    const ChildRun run = {nullptr, "", nullptr, nullptr, false};
    const std::string problem = RunInTabletChild(run);
    EXPECT_TRUE(problem.empty()) << problem;
    return;
  }
  std::vector<SeenBox> boxes;
  HWND window = CreateWindowSeeingBoxes(&boxes);
  ExpectBoxThenMouseWindow(boxes, window, "WinTab Services Not Available.");
  EXPECT_EQ(g_tablet_library, nullptr);
  // The window draws with the mouse.
  FillCanvas(kBackground);
  // The messages name only x = 30 and x = 90, so the pixel checked at x = 60 is set only if the
  // move draws a line between them.
  Mouse(window, WM_LBUTTONDOWN, MK_LBUTTON, 30, 100);
  Mouse(window, WM_MOUSEMOVE, MK_LBUTTON, 90, 100);
  Mouse(window, WM_LBUTTONUP, 0, 90, 100);
  EXPECT_EQ(CanvasAt(60, 100), 1);
  DestroyWindow(window);
  DeletePens();
}

// Has the signature of WTOpenA and returns null, which is how Wintab reports that a context could
// not be opened.
HCTX WINAPI RefuseOpen(HWND, LOGCONTEXTA*, BOOL) { return nullptr; }

TEST(WindowsInput, ContextThatCannotOpenGivesItsBoxThenTheWindowForTheMouse) {
  UseFakeTablet();
  g_tablet_entries[kEntryWTOpenA].address = reinterpret_cast<TabletFunction>(RefuseOpen);
  // Cleared here so that the "on" flag checked later must come from this start-up and not from an
  // earlier test.
  g_windows_input = WindowsInput();
  std::vector<SeenBox> boxes;
  HWND window = CreateWindowSeeingBoxes(&boxes);
  ExpectBoxThenMouseWindow(boxes, window,
                           "\x83\x5e\x83\x75\x83\x8c\x83\x62\x83\x67\x8f\x89\x8a\xfa\x89\xbb\x82\xc9"
                           "\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42");
  EXPECT_FALSE(InModalLoop());
  DestroyWindow(window);
  DeletePens();
  MSG msg;
  // Removes any WM_QUIT left in this thread's queue, which would otherwise end the message loop of
  // a later test.
  while (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  g_windows_input = WindowsInput();
}

// -- The mouse ------------------------------------------------------------------

TEST(WindowsInput, MouseButtonsAndShiftChooseThePen) {
  const struct {
    const char* what;
    UINT down, up;
    WPARAM held;
    bool shift;
    uint8_t expected;  // canvas index along the stroke
    int rows;          // rows of column 60 that it covers
  } cases[] = {
      {"left: the pen", WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON, false, 1, 1},
      {"middle: the eraser", WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON, false, 255, 16},
      {"left, Shift: the eraser", WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON, true, 255, 16},
      {"middle, Shift: the pen", WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON, true, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HWND window = StartInputWindow();
    // Shift is presented both ways that Windows reports it, in the key table and as MK_SHIFT in
    // the message, so the two agree as they would with a real key.
    HoldShift(c.shift);
    const WPARAM shift = c.shift ? MK_SHIFT : 0;
    Mouse(window, WM_MOUSEMOVE, shift, 30, 100);
    EXPECT_EQ(Mouse(window, c.down, c.held | shift, 30, 100), 0);
    EXPECT_EQ(GetCapture(), window) << "held: the window holds the mouse";
    Mouse(window, WM_MOUSEMOVE, c.held | shift, 60, 100);
    Mouse(window, WM_MOUSEMOVE, c.held | shift, 90, 100);
    Mouse(window, c.up, shift, 90, 100);
    EXPECT_EQ(GetCapture(), nullptr) << "released: the mouse goes free";
    EXPECT_FALSE(AnyButtonHeld(ButtonState));
    EXPECT_EQ(CanvasAt(60, 100), c.expected);
    EXPECT_EQ(RowsWith(c.expected, 60, 80, 120), c.rows);
    EXPECT_EQ(CursorMoves(), "") << "the system keeps the cursor with the mouse";
    EndInputWindow(window);
  }
}

TEST(WindowsInput, MouseIsNoPenWhileATabletIsOn) {
  HWND window = StartInputWindow();
  // Only the flag changes: the context handle is still null from StartInputWindow, so the flag
  // alone must keep the mouse from drawing.
  g_windows_input.on = false;
  Mouse(window, WM_LBUTTONDOWN, MK_LBUTTON, 30, 100);
  Mouse(window, WM_MOUSEMOVE, MK_LBUTTON, 90, 100);
  Mouse(window, WM_LBUTTONUP, 0, 90, 100);
  EXPECT_EQ(CanvasAt(60, 100), kBackground) << "the tablet's packets alone draw";
  EXPECT_FALSE(AnyButtonHeld(ButtonState));
  EXPECT_EQ(GetCapture(), nullptr);
  EndInputWindow(window);
}

TEST(WindowsInput, StrokeEndsWhenTheMouseIsTakenAway) {
  HWND window = StartInputWindow();
  HWND other = CreateFramedWindow();
  Mouse(window, WM_LBUTTONDOWN, MK_LBUTTON, 30, 100);
  Mouse(window, WM_MOUSEMOVE, MK_LBUTTON, 90, 100);
  // Sent by hand with the other window as the new capture owner, as Windows does when capture
  // moves. No button-up message follows, so this one has to end the stroke.
  MainWindowProc(window, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(other));
  EXPECT_FALSE(AnyButtonHeld(ButtonState)) << "the stroke ended";
  // A stroke still in progress would draw down column 90 from 150 to 200 and cross the pixel
  // checked at y = 175.
  Mouse(window, WM_MOUSEMOVE, 0, 90, 150);
  Mouse(window, WM_MOUSEMOVE, 0, 90, 200);
  EXPECT_EQ(CanvasAt(90, 175), kBackground) << "moves afterwards draw nothing";
  EXPECT_EQ(CanvasAt(60, 100), 1) << "what was drawn stays";
  DestroyWindow(other);
  EndInputWindow(window);
}

TEST(WindowsInput, PressDuringAModalLoopDrawsNothingUntilReleased) {
  HWND window = StartInputWindow();
  ++g_modal.depth;  // the menu is up: the click lands on an item over the canvas
  Mouse(window, WM_LBUTTONDOWN, MK_LBUTTON, 30, 100);
  // Only the press happens inside the modal loop. The move arrives at the old depth with
  // MK_LBUTTON set, so the ignored press must be remembered until the release, or the drag would
  // draw through (60, 100).
  --g_modal.depth;
  Mouse(window, WM_MOUSEMOVE, MK_LBUTTON, 90, 100);
  Mouse(window, WM_LBUTTONUP, 0, 90, 100);
  EXPECT_EQ(CanvasAt(60, 100), kBackground) << "the tap's drag";
  Mouse(window, WM_LBUTTONDOWN, MK_LBUTTON, 30, 120);
  Mouse(window, WM_MOUSEMOVE, MK_LBUTTON, 90, 120);
  Mouse(window, WM_LBUTTONUP, 0, 90, 120);
  EXPECT_EQ(CanvasAt(60, 120), 1) << "the next stroke";
  EndInputWindow(window);
}

// -- Windows' pointer input -------------------------------------------------------

POINTER_PEN_INFO g_pen;  // what the stand-in reports for any pointer
POINTER_INFO g_touch;
int g_pen_info_calls;

// Answers for pointer 7 only, and fails when g_pen is not a pen, as GetPointerPenInfo does for
// other pointer types. Refused calls are counted too.
BOOL WINAPI StandInPenInfo(UINT32 pointer, POINTER_PEN_INFO* info) {
  ++g_pen_info_calls;
  if (pointer != 7 || g_pen.pointerInfo.pointerType != PT_PEN) return FALSE;
  *info = g_pen;
  return TRUE;
}

BOOL WINAPI StandInPointerInfo(UINT32 pointer, POINTER_INFO* info) {
  if (pointer != 7) return FALSE;
  *info = g_touch;
  return TRUE;
}

// One pointer message for pointer 7 at a client point.
LRESULT Pointer(HWND window, UINT message, POINTER_FLAGS flags, int x, int y, PEN_FLAGS pen_flags,
                UINT32 pressure) {
  // Pointer messages carry screen coordinates, unlike the client coordinates of Mouse, so the
  // point is converted for both the info and lParam.
  POINT at = {x, y};
  ClientToScreen(window, &at);
  g_pen = POINTER_PEN_INFO();
  g_pen.pointerInfo.pointerType = PT_PEN;
  g_pen.pointerInfo.pointerId = 7;
  g_pen.pointerInfo.pointerFlags = flags;
  g_pen.pointerInfo.ptPixelLocation = at;
  g_pen.penFlags = pen_flags;
  g_pen.penMask = PEN_MASK_PRESSURE;
  g_pen.pressure = pressure;
  // The low word of wParam is the pointer id. The high word, where Windows puts message flags,
  // stays 0, so the state is found only through g_pen.
  return MainWindowProc(window, message, MAKEWPARAM(7, 0), MAKELPARAM(at.x, at.y));
}

// Hover to the start, touch down, move, lift: the pointer messages of a stroke.
void PenStroke(HWND window, int y, PEN_FLAGS pen_flags, UINT32 pressure) {
  // In range without contact is hovering. The lift drops contact but stays in range, and the final
  // leave drops range as well.
  const POINTER_FLAGS range = POINTER_FLAG_INRANGE | POINTER_FLAG_PRIMARY;
  const POINTER_FLAGS contact = range | POINTER_FLAG_INCONTACT;
  Pointer(window, WM_POINTERUPDATE, range, 30, y, pen_flags, 0);
  Pointer(window, WM_POINTERDOWN, contact | POINTER_FLAG_DOWN, 30, y, pen_flags, pressure);
  Pointer(window, WM_POINTERUPDATE, contact | POINTER_FLAG_UPDATE, 60, y, pen_flags, pressure);
  Pointer(window, WM_POINTERUPDATE, contact | POINTER_FLAG_UPDATE, 90, y, pen_flags, pressure);
  Pointer(window, WM_POINTERUP, range | POINTER_FLAG_UP, 90, y, pen_flags, 0);
  Pointer(window, WM_POINTERLEAVE, POINTER_FLAG_PRIMARY, 90, y, pen_flags, 0);
}

TEST(WindowsInput, PenTipEraserAndBarrelButtonDrawWithTheirPens) {
  const struct {
    const char* what;
    PEN_FLAGS flags;
    uint8_t expected;
    int rows;
  } cases[] = {
      {"tip: the pen", PEN_FLAG_NONE, 1, 1},
      {"eraser end: the eraser", PEN_FLAG_ERASER, 255, 16},
      {"eraser end turned over: the eraser", PEN_FLAG_INVERTED, 255, 16},
      {"barrel button: the line", PEN_FLAG_BARREL, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HWND window = StartInputWindow(StandInPenInfo, StandInPointerInfo);
    g_pen_info_calls = 0;
    PenStroke(window, 100, c.flags, 512);
    // PenStroke sends six messages, so this expects exactly one query for each.
    EXPECT_EQ(g_pen_info_calls, 6);
    EXPECT_EQ(CanvasAt(60, 100), c.expected);
    EXPECT_EQ(RowsWith(c.expected, 60, 80, 120), c.rows);
    EXPECT_FALSE(AnyButtonHeld(ButtonState)) << "the pen out of range holds nothing";
    EXPECT_EQ(GetCapture(), nullptr) << "the system holds the pen";
    EndInputWindow(window);
  }
}

TEST(WindowsInput, PenPressureWidensThePenWhilePressureIsOn) {
  // Pen pressure runs from 0 to 1024 and adds up to 3 rows to a width of 1: 0 gives 1, 512 gives 1
  // + round(1.5) = 3, and 1024 gives 1 + 3 = 4.
  const struct {
    const char* what;
    bool pressure_on;
    UINT32 pressure;
    int rows;
  } cases[] = {
      {"on, lightest", true, 0, 1},
      {"on, half", true, 512, 3},  // 1 + round(3 * 0.5)
      {"on, hardest", true, 1024, 4},
      {"off: the pen's width", false, 1024, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HWND window = StartInputWindow(StandInPenInfo, StandInPointerInfo);
    PressureOn = c.pressure_on;
    PenStroke(window, 100, PEN_FLAG_NONE, c.pressure);
    EXPECT_EQ(RowsWith(1, 60, 80, 120), c.rows);
    // The mouse has no pressure: its strokes keep the pen's width.
    Mouse(window, WM_LBUTTONDOWN, MK_LBUTTON, 30, 200);
    Mouse(window, WM_MOUSEMOVE, MK_LBUTTON, 90, 200);
    Mouse(window, WM_LBUTTONUP, 0, 90, 200);
    // Rows 180 to 219 lie clear of the pen's stroke at y = 100. PressureOn is unchanged, so after
    // the hardest case a pressure kept from the pen would show as 4 rows here.
    EXPECT_EQ(RowsWith(1, 60, 180, 220), 1) << "the mouse after the pen";
    EndInputWindow(window);
  }
}

TEST(WindowsInput, PrimaryTouchDrawsAsTheTipAndTheRestIsLeftToTheSystem) {
  const struct {
    const char* what;
    bool have_functions;
    POINTER_INPUT_TYPE type;
    POINTER_FLAGS primary;
    uint8_t expected;
  } cases[] = {
      {"primary touch", true, PT_TOUCH, POINTER_FLAG_PRIMARY, 1},
      {"second finger", true, PT_TOUCH, 0, kBackground},
      {"a touchpad's pointer", true, PT_TOUCHPAD, POINTER_FLAG_PRIMARY, kBackground},
      {"no pointer functions (Wine 8, old Windows)", false, PT_TOUCH, POINTER_FLAG_PRIMARY,
       kBackground},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HWND window = c.have_functions ? StartInputWindow(StandInPenInfo, StandInPointerInfo)
                                   : StartInputWindow();
    const POINTER_FLAGS contact = POINTER_FLAG_INRANGE | POINTER_FLAG_INCONTACT | c.primary;
    const struct {
      UINT message;
      POINTER_FLAGS flags;
      int x;
    } steps[] = {{WM_POINTERDOWN, contact | POINTER_FLAG_DOWN, 30},
                 {WM_POINTERUPDATE, contact | POINTER_FLAG_UPDATE, 90},
                 {WM_POINTERUP, POINTER_FLAG_UP | c.primary, 90}};
    for (const auto& step : steps) {
      POINT at = {step.x, 100};
      ClientToScreen(window, &at);
      // An empty record has a pointer type other than PT_PEN, so StandInPenInfo fails and the type
      // has to be learned from StandInPointerInfo.
      g_pen = POINTER_PEN_INFO();  // not a pen
      g_touch = POINTER_INFO();
      g_touch.pointerType = c.type;
      g_touch.pointerId = 7;
      g_touch.pointerFlags = step.flags;
      g_touch.ptPixelLocation = at;
      MainWindowProc(window, step.message, MAKEWPARAM(7, 0), MAKELPARAM(at.x, at.y));
    }
    EXPECT_EQ(CanvasAt(60, 100), c.expected);
    EXPECT_FALSE(AnyButtonHeld(ButtonState));
    EndInputWindow(window);
  }
}

TEST(WindowsInput, PressureKeyNeedsAPenOfWindowsInput) {
  const struct {
    const char* what;
    GetPointerPenInfoFunction pen_info;
    bool on;
    PressureResult expected;
    bool pressure_after;
  } cases[] = {
      {"on, with pointer input", StandInPenInfo, true, PressureTurnedOn, true},
      {"off, with pointer input", StandInPenInfo, false, PressureTurnedOff, false},
      {"on, without", nullptr, true, PressureMissing, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HWND window = StartInputWindow(c.pen_info);
    // Starts from the opposite of the requested state, so the switch has a change to make: asking
    // for on starts at false, asking for off starts at true. Without the pen function it starts at
    // false and must stay there.
    PressureOn = !c.on && c.pen_info != nullptr;
    EXPECT_EQ(SwitchPressure(window, c.on), c.expected);
    EXPECT_EQ(PressureOn, c.pressure_after);
    EXPECT_EQ(g_tablet_context.handle, nullptr) << "no context opened";
    EndInputWindow(window);
  }
}

}  // namespace
