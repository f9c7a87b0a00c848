// The size dialog run as the program runs it, modal, driven from a timer
// inside its own message loop.
#include <gtest/gtest.h>

#include <string>

#include "app/size_dialog_win32.h"
#include "canvas/canvas_win32.h"
#include "common/texts.h"
#include "res/resource.h"
#include "window_support.h"

namespace {

// Runs the real modal dialog and drives it from two thread timers, since DialogBoxParamA does not
// return until the dialog ends. RunDialog publishes the caller's Seen through g_seen and starts
// the timers; Drive then types and presses OK, and CloseBox dismisses an error box, whose loop
// runs inside Drive's call. Once the dialog has closed, the tests compare what both noted, and the
// global canvas, with the expected values.
const char kDialogCaption[] =
    "\x95\xd2\x8f\x57\x83\x54\x83\x43\x83\x59\x95\xcf\x8d\x58\x28\x8a\x67\x8f\x6b\x96\xb3\x82\xb5\x29";

// What the timers saw of one run of the dialog.
struct Seen {
  const char* width;  // typed into the fields
  const char* height;
  std::string first_width, first_height;  // the fields as the dialog opened
  int first_focus = 0;                    // id of the focused control then
  DWORD first_selection = 0;              // EM_GETSEL of the width field
  bool box = false;                       // an error box came
  std::string box_text;
  bool box_owned_by_dialog = false;
  bool open_after_ok = false;
  int focus_after_ok = 0;
  DWORD selection_after_ok = 0;
  int text_length_after_ok = 0;
};

Seen* g_seen;

std::string FieldText(HWND dialog, int id) {
  char text[128] = {};
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

int FocusedId() {
  HWND focus = GetFocus();
  return focus != nullptr ? GetDlgCtrlID(focus) : 0;
}

// Closes the error box whenever one is up, noting what it said.
void CALLBACK CloseBox(HWND, UINT, UINT_PTR, DWORD) {
  // #32770 is the system's dialog class, shared by message boxes and the size dialog, so the
  // caption has to tell them apart.
  HWND box = FindWindowA("#32770", kTextErrorCaption);
  if (box == nullptr) return;
  char text[256] = {};
  GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
  g_seen->box = true;
  g_seen->box_text = text;
  g_seen->box_owned_by_dialog = GetWindow(box, GW_OWNER) == FindWindowA("#32770", kDialogCaption);
  // Posted, not sent: the box handles it in its own loop after this callback has returned.
  PostMessageA(box, WM_COMMAND, IDOK, 0);
}

// Once the dialog is up: reads it as it opened, types, presses OK; cancels
// it if it is still open afterwards.
void CALLBACK Drive(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND dialog = FindWindowA("#32770", kDialogCaption);
  if (dialog == nullptr || !IsWindowVisible(dialog)) return;  // the next tick looks again
  // Stopped before OK is sent: an error box runs a message loop inside that call, and a further
  // tick there would enter Drive again.
  KillTimer(nullptr, timer);
  g_seen->first_width = FieldText(dialog, IDC_SIZE_WIDTH);
  g_seen->first_height = FieldText(dialog, IDC_SIZE_HEIGHT);
  g_seen->first_focus = FocusedId();
  g_seen->first_selection =
      static_cast<DWORD>(SendDlgItemMessageA(dialog, IDC_SIZE_WIDTH, EM_GETSEL, 0, 0));
  SetDlgItemTextA(dialog, IDC_SIZE_WIDTH, g_seen->width);
  SetDlgItemTextA(dialog, IDC_SIZE_HEIGHT, g_seen->height);
  SendMessageA(dialog, WM_COMMAND, IDOK, 0);
  // EndDialog leaves the window in existence until the dialog's loop gets control back, which it
  // cannot while this callback runs; so visibility has to tell.
  g_seen->open_after_ok = IsWindow(dialog) && IsWindowVisible(dialog);
  if (!g_seen->open_after_ok) return;
  g_seen->focus_after_ok = FocusedId();
  HWND focus = GetFocus();
  g_seen->selection_after_ok = static_cast<DWORD>(SendMessageA(focus, EM_GETSEL, 0, 0));
  g_seen->text_length_after_ok = GetWindowTextLengthA(focus);
  // Ends the modal loop, which is why a refused input makes RunDialog return IDCANCEL.
  SendMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
}

INT_PTR RunDialog(HWND owner, Seen* seen) {
  // Set before the timers start, as their callbacks get no pointer of the caller's.
  g_seen = seen;
  const UINT_PTR drive = SetTimer(nullptr, 0, 50, Drive);
  const UINT_PTR close_box = SetTimer(nullptr, 0, 30, CloseBox);
  const INT_PTR result =
      DialogBoxParamA(GetModuleHandleA(nullptr), kSizeDialogName, owner, SizeDialogProc, 0);
  KillTimer(nullptr, drive);
  // CloseBox ticks until here and writes through g_seen, so it has to stop before the caller's
  // Seen goes out of scope.
  KillTimer(nullptr, close_box);
  return result;
}

class SizeDialog : public testing::Test {
 protected:
  void SetUp() override {
    ResetCanvas();
    window_ = CreateFramedWindow();
  }
  void TearDown() override { DestroyWindow(window_); }
  HWND window_ = nullptr;
};

TEST_F(SizeDialog, RefusesWhatIsNotASizeAndSelectsTheField) {
  // 71 characters with the value 5, which is in range: it has to be refused for its length, not
  // its value.
  const std::string long_text = std::string(70, '0') + "5";
  const struct {
    const char* width;
    const char* height;
    int bad_field;
  } cases[] = {
      {"", "704", IDC_SIZE_WIDTH},
      {"600", "", IDC_SIZE_HEIGHT},
      {"0", "704", IDC_SIZE_WIDTH},
      {"600", "0", IDC_SIZE_HEIGHT},
      {"-5", "704", IDC_SIZE_WIDTH},
      {"+5", "704", IDC_SIZE_WIDTH},
      {"600", "12a", IDC_SIZE_HEIGHT},
      {"abc", "-1", IDC_SIZE_WIDTH},  // both bad: the width first
      {"16385", "704", IDC_SIZE_WIDTH},
      {"600", "99999", IDC_SIZE_HEIGHT},
      {long_text.c_str(), "704", IDC_SIZE_WIDTH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.width << "\" x \"" << c.height << "\"");
    Seen seen;
    seen.width = c.width;
    seen.height = c.height;
    EXPECT_EQ(RunDialog(window_, &seen), IDCANCEL);
    EXPECT_TRUE(seen.box) << "no error box";
    EXPECT_EQ(seen.box_text, kTextSizeOutOfRange);
    EXPECT_TRUE(seen.box_owned_by_dialog);
    EXPECT_TRUE(seen.open_after_ok) << "the dialog stays open";
    EXPECT_EQ(seen.focus_after_ok, c.bad_field);
    EXPECT_EQ(LOWORD(seen.selection_after_ok), 0);
    // EM_GETSEL packs the start in the low word and the end in the high word: 16385 gives 0 and 5,
    // an empty field 0 and 0.
    EXPECT_EQ(HIWORD(seen.selection_after_ok), seen.text_length_after_ok) << "all selected";
    EXPECT_EQ(g_canvas.width, 600);
    EXPECT_EQ(g_canvas.height, 704);
  }
}

TEST_F(SizeDialog, OpensWithTheSizeAndResizesOnOk) {
  // Matches the first case; each later case opens with the size the one before it left: 601 x 7,
  // then 5 x 16384.
  ASSERT_TRUE(RecreateCanvas(601, 7));
  const struct {
    const char* width;
    const char* height;
    int32_t new_width, new_height;
  } cases[] = {
      {"601", "7", 601, 7},        // the same size: nothing changes
      {"0005", "16384", 5, 16384},  // leading zeros; the bounds
      {"1", "1", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    const std::string width_before = std::to_string(g_canvas.width);
    const std::string height_before = std::to_string(g_canvas.height);
    const HBITMAP surface_before = g_canvas.surface;
    Seen seen;
    seen.width = c.width;
    seen.height = c.height;
    const INT_PTR result = RunDialog(window_, &seen);
    EXPECT_EQ(seen.first_width, width_before);
    EXPECT_EQ(seen.first_height, height_before);
    EXPECT_EQ(seen.first_focus, IDC_SIZE_WIDTH);
    EXPECT_EQ(seen.first_selection, MAKELONG(0, width_before.size())) << "the width selected";
    EXPECT_FALSE(seen.box);
    EXPECT_FALSE(seen.open_after_ok);
    EXPECT_EQ(g_canvas.width, c.new_width);
    EXPECT_EQ(g_canvas.height, c.new_height);
    const bool same = width_before == c.width && height_before == c.height;
    // IDOK is expected only when the size stayed the same; after a resize the result has to be
    // some other value.
    EXPECT_EQ(result != IDOK, !same) << "result " << result;
    EXPECT_EQ(g_canvas.surface == surface_before, same) << "the same size keeps the surface";
  }
}

}  // namespace
