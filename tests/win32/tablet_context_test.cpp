// The tablet context: what is asked of the driver when it is opened, and the
// calls of activation and closing. The record test runs in a child process
// with the simulated driver beside it, which logs the record it was given.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tablet/tablet_binding_win32.h"
#include "tablet/tablet_context_win32.h"
#include "tablet/tablet_win32.h"
#include "tablet_support.h"
#include "window_support.h"

namespace {

// A default context with a distinct value in every field, as the driver's
// script sets it, and the same record as the test expects it.
const char kDefaultContextScript[] =
    "context lcName Some tablet\n"
    "context lcOptions 0x0103\n"
    "context lcStatus 0x11\n"
    "context lcLocks 0x12\n"
    "context lcMsgBase 0x4000\n"
    "context lcDevice 3\n"
    "context lcPktRate 133\n"
    "context lcPktData 0x3FFF\n"
    "context lcPktMode 0x0180\n"
    "context lcMoveMask 0x0001\n"
    "context lcBtnDnMask 0x00000007\n"
    "context lcBtnUpMask 0x00F00000\n"
    "context lcInOrgX 1\n"
    "context lcInOrgY 2\n"
    "context lcInOrgZ 3\n"
    "context lcInExtX 15200\n"
    "context lcInExtY 9500\n"
    "context lcInExtZ 1023\n"
    "context lcOutOrgX -100\n"
    "context lcOutOrgY -200\n"
    "context lcOutOrgZ 7\n"
    "context lcOutExtX 30000\n"
    "context lcOutExtY 20000\n"
    "context lcOutExtZ 8\n"
    "context lcSensX 0x10001\n"
    "context lcSensY 0x10002\n"
    "context lcSensZ 0x10003\n"
    "context lcSysMode 1\n"
    "context lcSysOrgX 21\n"
    "context lcSysOrgY 22\n"
    "context lcSysExtX 1281\n"
    "context lcSysExtY 1025\n"
    "context lcSysSensX 0x20001\n"
    "context lcSysSensY 0x20002\n";

// Twin of kDefaultContextScript, field for field: change the two together, or the byte comparisons
// of the records fail. The record starts out zeroed, so the bytes of lcName behind "Some tablet"
// are zero and can be compared as well.
LOGCONTEXTA ScriptedDefaultContext() {
  LOGCONTEXTA c = {};
  std::strcpy(c.lcName, "Some tablet");
  c.lcOptions = 0x0103;
  c.lcStatus = 0x11;
  c.lcLocks = 0x12;
  c.lcMsgBase = 0x4000;
  c.lcDevice = 3;
  c.lcPktRate = 133;
  c.lcPktData = 0x3FFF;
  c.lcPktMode = 0x0180;
  c.lcMoveMask = 0x0001;
  c.lcBtnDnMask = 0x00000007;
  c.lcBtnUpMask = 0x00F00000;
  c.lcInOrgX = 1;
  c.lcInOrgY = 2;
  c.lcInOrgZ = 3;
  c.lcInExtX = 15200;
  c.lcInExtY = 9500;
  c.lcInExtZ = 1023;
  c.lcOutOrgX = -100;
  c.lcOutOrgY = -200;
  c.lcOutOrgZ = 7;
  c.lcOutExtX = 30000;
  c.lcOutExtY = 20000;
  c.lcOutExtZ = 8;
  c.lcSensX = 0x10001;
  c.lcSensY = 0x10002;
  c.lcSensZ = 0x10003;
  c.lcSysMode = 1;
  c.lcSysOrgX = 21;
  c.lcSysOrgY = 22;
  c.lcSysExtX = 1281;
  c.lcSysExtY = 1025;
  c.lcSysSensX = 0x20001;
  c.lcSysSensY = 0x20002;
  return c;
}

// Gives two lower-case digits per byte, in memory order: lcOptions 0x0107 comes out as "07010000"
// on this little-endian platform. The buffer holds two digits and the terminator.
std::string Hex(const void* bytes, size_t count) {
  std::string text;
  char pair[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", static_cast<const unsigned char*>(bytes)[i]);
    text += pair;
  }
  return text;
}

// Names the bytes of the record where the two hex dumps differ.
std::string FirstDifference(const std::string& expected, const std::string& actual) {
  // Two characters stand for one byte, so i steps by two and i / 2 is the offset in the record: a
  // mismatch at characters 80 and 81 is reported as byte 40. A dump that is only cut short passes
  // the loop and is caught by the length check after it.
  for (size_t i = 0; i < expected.size() && i < actual.size(); i += 2) {
    if (expected.compare(i, 2, actual, i, 2) != 0)
      return "first difference at byte " + std::to_string(i / 2);
  }
  return expected.size() == actual.size() ? "" : "lengths differ";
}

// The parent only starts the child and reports its problem. The child opens the context once and
// checks the record twice: in the program's copy and in the driver's log.
TEST(TabletContext, OpenAsksForTheDefaultWithSixChanges) {
  if (!InTabletChild()) {
    const ChildRun run = {"wintab", "native,builtin", nullptr, kDefaultContextScript, false};
    const std::string problem = RunInTabletChild(run);
    EXPECT_TRUE(problem.empty()) << problem;
    return;
  }
  ASSERT_TRUE(CheckTabletServices());
  HWND window = CreateFramedWindow();
  ASSERT_TRUE(OpenTabletContext(window));
  EXPECT_NE(g_tablet_context.handle, nullptr);

  LOGCONTEXTA expected = ScriptedDefaultContext();
  // This change merges with the default, 0x0103 | 0x0004, while the five below replace whole
  // fields. lcBtnUpMask ends up with the scripted lcBtnDnMask, 7; the script gives the two masks
  // different values, so a mask left as it was would show.
  expected.lcOptions = 0x0107;  // CXO_MESSAGES added, the other bits kept
  expected.lcMsgBase = 0x7FF0;
  expected.lcPktData = 0x01C0;
  expected.lcPktMode = 0x0040;
  expected.lcMoveMask = 0x01C0;
  expected.lcBtnUpMask = 0x00000007;
  EXPECT_EQ(std::memcmp(&g_tablet_context.record, &expected, sizeof expected), 0)
      << "the program's copy";

  // A correct copy in the program does not prove what was passed on, so the record that the driver
  // logged is compared too.
  const std::string open = LogLines(ReadTabletLog(), "open");
  const std::string record = LogField(open, "record");
  const std::string wanted = Hex(&expected, sizeof expected);
  EXPECT_EQ(record, wanted) << FirstDifference(wanted, record) << "\n" << open;
  char handle[16];
  // Fields of the log are compared as text, so the handle needs the same padding to eight digits;
  // with "0x" and the terminator it takes 11 of the 16 bytes.
  std::snprintf(handle, sizeof handle, "0x%08lx", reinterpret_cast<unsigned long>(window));
  EXPECT_EQ(LogField(open, "window"), handle) << open;
  EXPECT_EQ(LogField(open, "enable"), "1") << "opened enabled: " << open;
  DestroyWindow(window);
}

TEST(TabletContext, ActivationEnablesRaisesAndRepaintsAndCloseCloses) {
  if (!InTabletChild()) {
    const ChildRun run = {"wintab", "native,builtin", nullptr, "", false};
    const std::string problem = RunInTabletChild(run);
    EXPECT_TRUE(problem.empty()) << problem;
    return;
  }
  ASSERT_TRUE(CheckTabletServices());
  HWND window = CreateFramedWindow();
  ASSERT_TRUE(OpenTabletContext(window));
  // The steps share one open context. The state is the low word of wParam and is also the flag
  // that WTEnable gets: MAKEWPARAM(WA_INACTIVE, 1) is 0x10000, not zero as a whole, yet it must
  // disable.
  const struct {
    WPARAM wParam;
    const char* enable;  // the flag WTEnable gets
    bool raised;
  } steps[] = {
      {WA_INACTIVE, "0", false},
      {WA_CLICKACTIVE, "2", true},
      {MAKEWPARAM(WA_INACTIVE, 1), "0", false},  // minimised: the high word is not the state
      {WA_ACTIVE, "1", true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << "wParam " << step.wParam);
    // Empties the update region, so that the GetUpdateRect check below sees only what this step
    // invalidates.
    ValidateRect(window, nullptr);
    // The log grows through the whole test; its length before the call marks where this step's
    // lines begin.
    const size_t before = ReadTabletLog().size();
    ActivateTabletContext(window, step.wParam);
    const std::string log = ReadTabletLog().substr(before);
    EXPECT_EQ(LogField(LogLines(log, "enable"), "flag"), step.enable) << log;
    EXPECT_EQ(LogLines(log, "overlap") != "", step.raised) << log;
    if (step.raised) {
      EXPECT_EQ(LogField(LogLines(log, "overlap"), "flag"), "1") << log;
    }
    RECT update = {};
    // GetUpdateRect returns nonzero only while something waits to be painted; with FALSE as its
    // last argument it does not erase the background.
    EXPECT_EQ(GetUpdateRect(window, &update, FALSE) != FALSE, step.raised) << "repainted";
  }
  CloseTabletContext();
  const std::string close = LogLines(ReadTabletLog(), "close");
  EXPECT_EQ(LogField(close, "result"), "1") << close;
  EXPECT_NE(g_tablet_context.handle, nullptr) << "the handle is kept";
  DestroyWindow(window);
}

// Runs in this process, since the fake's call counters are enough here and no driver has to be
// loaded.
TEST(TabletContext, WithoutAContextNothingIsCalled) {
  UseFakeTablet();
  HWND window = CreateFramedWindow();
  ValidateRect(window, nullptr);
  ActivateTabletContext(window, WA_INACTIVE);
  ActivateTabletContext(window, WA_ACTIVE);
  CloseTabletContext();
  EXPECT_EQ(g_fake_tablet.enable_calls, 0);
  EXPECT_EQ(g_fake_tablet.overlap_calls, 0);
  EXPECT_EQ(g_fake_tablet.close_calls, 0);
  RECT update = {};
  // The update region stays until it is validated, so this covers both activations together; the
  // test above tells them apart step by step.
  EXPECT_NE(GetUpdateRect(window, &update, FALSE), FALSE) << "activation still repaints";
  DestroyWindow(window);
}

}  // namespace
