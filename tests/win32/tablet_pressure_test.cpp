// Pen pressure: the P key and the context it opens again, the widths that
// pressure gives the drawing pen and the line, the undo of such a stroke, and
// the setting kept in the registry. The context tests run in a child process
// with the simulated driver beside it, which logs the records it was given.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/routing_win32.h"
#include "app/settings_win32.h"
#include "app/window_win32.h"
#include "canvas/canvas_win32.h"
#include "canvas/history_win32.h"
#include "common/texts.h"
#include "tablet/tablet_binding_win32.h"
#include "tablet/tablet_context_win32.h"
#include "tablet/tablet_win32.h"
#include "tablet_support.h"
#include "window_support.h"

namespace {

// Presses P and plays pen packets, then compares the canvas, the caption, the registry value and
// the context record with the expected result. In the in-process tests the program reaches the
// fakes through g_tablet_entries: P sets PressureOn and opens the context again, the new record's
// lcPktData decides which packet layout DeviceWTPacket writes, and the pressure in g_device ends
// as a line width. The driver tests run in two processes: the parent only starts the child, and
// the child does the checks. PressureOn and the registry key outlive a test, so they are reset
// around it.
const std::string kMark = "\x95\x4d\x88\xb3";  // 筆圧

// Builds the whole expected title. The pressure mark follows one space and the message two; a null
// message leaves out its spaces as well.
std::string Caption(uint8_t pen, uint8_t eraser, bool pressure, const char* message) {
  std::string text = "Dravo v0.15: 600x704 \x81\xa3" + std::to_string(pen) + " \x81\xa0" +
                     std::to_string(eraser);
  if (pressure) text += " " + kMark;
  if (message != nullptr) text += std::string("  ") + message;
  return text;
}

void ForgetPressureSetting() {
  RegDeleteKeyA(HKEY_CURRENT_USER, kSettingsKey);
}

// The stored value as the registry has it: -1 when there is none.
long StoredPressure() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return -1;
  DWORD type = 0, value = 0, size = sizeof value;
  const LONG result = RegQueryValueExA(key, "Pressure", nullptr, &type,
                                       reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return -1;
  // -2 keeps a value of the wrong type apart from a missing one, so a check against -1, 0 or 1
  // fails for it.
  return type == REG_DWORD ? static_cast<long>(value) : -2;
}

// -- In this process: a fake device with a pressure axis --------------------

struct FakeDevice {
  bool has_axis;
  AXIS axis;
  UINT pressure;  // of the next packet
  int opens;
};

FakeDevice g_device;

// Answers like WTInfoA with the number of bytes written to output, 0 meaning that the item does
// not exist. Queries other than the two handled here get 1 and leave output untouched.
UINT WINAPI DeviceWTInfoA(UINT category, UINT index, LPVOID output) {
  if (category == WTI_DEVICES && index == DVC_NPRESSURE) {
    if (!g_device.has_axis) return 0;
    std::memcpy(output, &g_device.axis, sizeof g_device.axis);
    return sizeof g_device.axis;
  }
  if (category == WTI_DEFCONTEXT) {
    LOGCONTEXTA context = {};
    context.lcOutExtX = 1280;  // as StartPacketWindow's screen
    context.lcOutExtY = 1024;
    std::memcpy(output, &context, sizeof context);
    return sizeof context;
  }
  return 1;
}

HCTX WINAPI DeviceWTOpenA(HWND, LOGCONTEXTA*, BOOL) {
  ++g_device.opens;
  return reinterpret_cast<HCTX>(0x5A5A);
}

// Lays the packet out as the open context asked.
BOOL WINAPI DeviceWTPacket(HCTX, UINT, LPVOID packet) {
  const TabletPacket& plain = g_fake_tablet.packet;
  const TabletPressurePacket pressed = {plain.pkButtons, plain.pkX, plain.pkY, g_device.pressure};
  // The record kept from the last open decides the layout. With pressure off, the bytes of the
  // fourth field are not written, so the program cannot count on them.
  if ((g_tablet_context.record.lcPktData & PK_NORMAL_PRESSURE) != 0)
    std::memcpy(packet, &pressed, sizeof pressed);
  else
    std::memcpy(packet, &plain, sizeof plain);
  return TRUE;
}

// Runs a test in the program's window with the fake device behind it. PressureOn and the stored
// setting are cleared before the window is made, and again at the end, because both outlast a
// test.
class TabletPressure : public testing::Test {
 protected:
  void SetUp() override {
    ForgetPressureSetting();
    PressureOn = false;
    window_ = StartPacketWindow();
    g_device = FakeDevice();
    g_device.has_axis = true;
    // Pressure 600 lies at (600 - 100) / 1000 = 0.5 of this range. Without taking off the minimum,
    // 100 would count as 0.09 and give the 2-pixel pen two rows where one is expected.
    g_device.axis = {100, 1100, 0, 0};  // a range that does not start at 0
    g_tablet_entries[kEntryWTInfoA].address = reinterpret_cast<TabletFunction>(DeviceWTInfoA);
    g_tablet_entries[kEntryWTOpenA].address = reinterpret_cast<TabletFunction>(DeviceWTOpenA);
    g_tablet_entries[kEntryWTPacket].address = reinterpret_cast<TabletFunction>(DeviceWTPacket);
    SetWindowTextA(window_, "unchanged");
  }
  void TearDown() override {
    EndPacketWindow(window_);
    PressureOn = false;
    ForgetPressureSetting();
  }
  void Packet(DWORD buttons, int x, int y, UINT pressure) {
    // Set first, because the message that follows makes the program fetch the packet through
    // DeviceWTPacket.
    g_device.pressure = pressure;
    PacketAtClient(window_, buttons, x, y);
  }
  HWND window_ = nullptr;
};

uint8_t CanvasAt(int x, int y) {
  // GDI may hold drawing back in a batch, so the pixels read from memory are current only after a
  // flush.
  GdiFlush();
  return g_canvas.pixels[PixelOffset(g_canvas.width, g_canvas.height, x, y)];
}

std::vector<uint8_t> CanvasBytes() {
  GdiFlush();
  return std::vector<uint8_t>(g_canvas.pixels,
                              g_canvas.pixels + PixelBytes(g_canvas.width, g_canvas.height));
}

void FillCanvas(uint8_t index) {
  GdiFlush();
  std::memset(g_canvas.pixels, index, PixelBytes(g_canvas.width, g_canvas.height));
}

// Rows of column x around y that hold the index.
int RowsWith(uint8_t index, int x, int y) {
  // Looks at 41 rows, y - 20 to y + 20, without a bounds check, so y must lie at least 20 rows
  // inside the canvas.
  int rows = 0;
  for (int row = y - 20; row <= y + 20; ++row) rows += CanvasAt(x, row) == index;
  return rows;
}

TEST_F(TabletPressure, KeyTurnsItOnAndOffAndKeepsTheChoice) {
  EXPECT_TRUE(HandleKeyDown(window_, 'P'));
  EXPECT_TRUE(PressureOn);
  EXPECT_EQ(g_fake_tablet.close_calls, 1);
  EXPECT_EQ(g_device.opens, 1);
  // 0x05C0 is the plain 0x01C0 plus 0x0400, the PK_NORMAL_PRESSURE bit. The move mask gets it too,
  // so that a change of pressure alone also brings a packet.
  EXPECT_EQ(g_tablet_context.record.lcPktData, 0x05C0u);
  EXPECT_EQ(g_tablet_context.record.lcMoveMask, 0x05C0u);
  EXPECT_EQ(CaptionOf(window_), Caption(1, 16, true, "pressure on."));
  EXPECT_EQ(StoredPressure(), 1);

  EXPECT_TRUE(HandleKeyDown(window_, 'P'));
  EXPECT_FALSE(PressureOn);
  EXPECT_EQ(g_fake_tablet.close_calls, 2);
  EXPECT_EQ(g_tablet_context.record.lcPktData, 0x01C0u);
  EXPECT_EQ(g_tablet_context.record.lcMoveMask, 0x01C0u);
  EXPECT_EQ(CaptionOf(window_), Caption(1, 16, false, "pressure off."));
  EXPECT_EQ(StoredPressure(), 0);

  // The mark stays in every caption while pressure is on.
  HandleKeyDown(window_, 'P');
  MainWindowProc(window_, WM_KEYUP, '1', 0);
  EXPECT_EQ(CaptionOf(window_), Caption(2, 16, true, nullptr));
}

TEST_F(TabletPressure, KeyWaitsForThePenAndActsOncePerPress) {
  Packet(Press(0), 50, 50, 600);
  EXPECT_TRUE(HandleKeyDown(window_, 'P'));
  EXPECT_FALSE(PressureOn) << "turned on in the middle of a stroke";
  Packet(Release(0), 50, 50, 600);
  // Bit 30 of lParam says that the key was already down, which marks an auto-repeat.
  EXPECT_TRUE(HandleKeyDown(window_, 'P', 0x40000001)) << "an auto-repeat key-down";
  EXPECT_FALSE(PressureOn);
  EXPECT_EQ(g_fake_tablet.close_calls, 0);
  EXPECT_EQ(CaptionOf(window_), "unchanged");
  EXPECT_EQ(StoredPressure(), -1);
  EXPECT_EQ(MainWindowProc(window_, WM_KEYDOWN, 'P', 0x00190001), 0);
  EXPECT_TRUE(PressureOn);
}

TEST_F(TabletPressure, DeviceWithoutAnAxisStaysWithout) {
  // Neither axis has a maximum above its minimum, so there is no span to scale a pressure by.
  for (const AXIS axis : {AXIS{0, 0, 0, 0}, AXIS{1023, 0, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << "axis " << axis.axMin << "..." << axis.axMax);
    g_device.axis = axis;
    EXPECT_TRUE(HandleKeyDown(window_, 'P'));
    EXPECT_FALSE(PressureOn);
    EXPECT_EQ(CaptionOf(window_), Caption(1, 16, false, "no pressure."));
  }
  g_device.has_axis = false;  // WTInfoA says nothing
  // The loop has left the same caption behind; without this reset the check would pass even if the
  // key wrote nothing.
  SetWindowTextA(window_, "unchanged");
  HandleKeyDown(window_, 'P');
  EXPECT_EQ(CaptionOf(window_), Caption(1, 16, false, "no pressure."));
  EXPECT_EQ(g_fake_tablet.close_calls, 0) << "the context stays as it was";
  EXPECT_EQ(g_tablet_context.record.lcPktData, 0u) << "not opened again";
  EXPECT_EQ(StoredPressure(), -1);
}

TEST_F(TabletPressure, WidthFollowsThePressureOfEachSegment) {
  HandleKeyDown(window_, 'P');
  ASSERT_TRUE(PressureOn);
  FillCanvas(7);  // no pen writes it
  // Axis 100 to 1100: 100 and below is p = 0, 600 p = 0.5, 1100 and above 1.
  const struct {
    bool wide_pen;  // after the 1 key: 2 pixels, black
    UINT button;
    UINT pressure;
    uint8_t index;
    // The counts fit 1 + (4 * pen width - 1) * p, rounded with halves up: the 1-pixel pen at 600
    // gives 1 + 3 * 0.5 = 2.5, so 3 rows, and the 2-pixel pen at 350 gives 1 + 7 * 0.25 = 2.75,
    // also 3. The eraser keeps its 16 rows at both ends of the axis.
    int rows;
  } cases[] = {
      {false, 0, 100, 1, 1},   {false, 0, 0, 1, 1},     {false, 0, 350, 1, 2},
      {false, 0, 600, 1, 3},   {false, 0, 1100, 1, 4},  {false, 0, 5000, 1, 4},
      {true, 0, 100, 0, 1},    {true, 0, 350, 0, 3},    {true, 0, 600, 0, 5},
      {true, 0, 1100, 0, 8},   {false, 2, 100, 0, 1},   {false, 2, 600, 0, 3},
      {false, 2, 1100, 0, 4},  {false, 1, 100, 255, 16}, {false, 1, 1100, 255, 16},
  };
  // Three segments a row, 40 pixels apart: the test window is small.
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.wide_pen ? "2-pixel pen" : "1-pixel pen") << ", button "
                                    << c.button << ", pressure " << c.pressure);
    // Case 4 starts at x = 20 + 75 * 1 = 95, y = 25 + 40 * 1 = 65. A segment is 50 long, which
    // leaves 25 pixels to the next one in the row.
    const int x = 20 + 75 * (i % 3);
    const int y = 25 + 40 * (i / 3);
    ++i;
    if ((PenWidth == 2) != c.wide_pen) CyclePenWidth();
    Packet(Press(c.button), x, y, c.pressure);
    Packet(0, x + 50, y, c.pressure);
    Packet(Release(c.button), x + 50, y, c.pressure);
    EXPECT_EQ(RowsWith(c.index, x + 25, y), c.rows);
  }
}

TEST_F(TabletPressure, EachSegmentTakesItsOwnPacketsPressure) {
  HandleKeyDown(window_, 'P');
  FillCanvas(7);
  // A segment takes the pressure of the packet that ends it: 20 to 60 is drawn at 1100 and is 4
  // rows thick although the press came with 100, and 60 to 100 is drawn at 100.
  Packet(Press(0), 20, 100, 100);
  Packet(0, 60, 100, 1100);
  Packet(0, 100, 100, 100);
  Packet(Release(0), 100, 100, 100);
  EXPECT_EQ(RowsWith(1, 40, 100), 4);
  EXPECT_EQ(RowsWith(1, 85, 100), 1);
}

TEST_F(TabletPressure, UndoOfAWidePressureStrokeGivesTheCanvasBack) {
  HandleKeyDown(window_, 'P');
  CyclePenWidth();  // up to 8 pixels
  // Something to give back: a stroke drawn before, and a pattern.
  GdiFlush();
  // Since 7 and 251 share no factor, two bytes hold the same value only when their distance is a
  // multiple of 251, so a piece put back in the wrong place shows up.
  for (size_t i = 0; i < PixelBytes(g_canvas.width, g_canvas.height); ++i)
    g_canvas.pixels[i] = static_cast<uint8_t>(i * 7 % 251);
  Packet(Press(2), 10, 200, 800);
  Packet(0, 300, 200, 800);
  Packet(Release(2), 300, 200, 800);
  const std::vector<uint8_t> before = CanvasBytes();
  // Along a row of tile edges, then down a column of them, the pressure
  // rising to the top and falling again: the widest segments reach into the
  // tiles on both sides.
  Packet(Press(0), 20, 62, 100);
  // The pressure climbs by 100 a packet to 1100 at i = 10 and drops to 100 at i = 11, so the width
  // falls from 8 rows to 1 between neighbouring segments.
  for (int i = 1; i <= 20; ++i) Packet(0, 20 + 6 * i, 62 + (i % 2), 100 + 100 * (i % 11));
  for (int i = 1; i <= 20; ++i) Packet(0, 129 + (i % 2), 62 + 6 * i, 1100 - 50 * i);
  Packet(Release(0), 130, 182, 100);
  EXPECT_NE(CanvasBytes(), before) << "the stroke drew nothing";
  BYTE keys[256] = {};
  // The message goes straight to the window procedure, so Ctrl has to be set in the thread's key
  // state; 0x80 is the bit for a key held down.
  keys[VK_CONTROL] = keys[VK_LCONTROL] = 0x80;
  SetKeyboardState(keys);
  MainWindowProc(window_, WM_KEYDOWN, 'Z', 0);
  EXPECT_EQ(CaptionOf(window_), Caption(2, 16, true, "undone."));
  const std::vector<uint8_t> after = CanvasBytes();
  size_t differing = 0;
  for (size_t i = 0; i < after.size(); ++i) differing += after[i] != before[i];
  EXPECT_EQ(differing, 0u) << "bytes that undo did not give back";
}

// -- The registry -------------------------------------------------------------

TEST(TabletPressureSetting, StoredAsADwordAndReadBack) {
  ForgetPressureSetting();
  EXPECT_FALSE(ReadPressureSetting()) << "no key";
  StorePressureSetting(true);
  EXPECT_EQ(StoredPressure(), 1);
  EXPECT_TRUE(ReadPressureSetting());
  StorePressureSetting(false);
  EXPECT_EQ(StoredPressure(), 0);
  EXPECT_FALSE(ReadPressureSetting());

  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  // The size 2 counts the terminating zero. The text reads like a setting of on, so it is the type
  // that has to turn it down.
  RegSetValueExA(key, "Pressure", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2);
  EXPECT_FALSE(ReadPressureSetting()) << "a string is not the setting";
  RegDeleteValueA(key, "Pressure");
  EXPECT_FALSE(ReadPressureSetting()) << "no value";
  RegCloseKey(key);
  ForgetPressureSetting();
}

// -- In a child process, with the simulated driver ------------------------------

// Some default-context fields that the program keeps, made distinct.
const char kHeader[] =
    "context lcOptions 0x0103\n"
    "context lcPktData 0x3FFF\n"
    "context lcMoveMask 0x0001\n"
    "context lcBtnDnMask 0x00000007\n";

std::vector<std::string> OpenRecords() {
  std::vector<std::string> records;
  // The loop relies on a newline at the end of each line that LogLines returns, the last included:
  // without one, end + 1 would wrap round to 0.
  const std::string opens = LogLines(ReadTabletLog(), "open");
  size_t at = 0;
  while (at < opens.size()) {
    const size_t end = opens.find('\n', at);
    records.push_back(LogField(opens.substr(at, end - at), "record"));
    at = end + 1;
  }
  return records;
}

// The record's hex dump with a little-endian DWORD put at a byte offset.
std::string WithWord(std::string record, size_t offset, uint32_t word) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", word & 0xFF, (word >> 8) & 0xFF,
                (word >> 16) & 0xFF, word >> 24);
  // A byte takes two digits, so offset 64 is character 128. The low byte comes first, 0x05C0
  // becoming c0050000, and eight characters replace eight, so the fields behind stay in place.
  return record.replace(2 * offset, 8, hex);
}

TEST(TabletPressureDriver, KeyOpensTheContextAgainWithPressureAndWithout) {
  // The parent starts this same test in a child and reports what went wrong there; the child skips
  // the block and does the work below.
  if (!InTabletChild()) {
    const ChildRun run = {"wintab", "native,builtin", nullptr, kHeader, false};
    const std::string problem = RunInTabletChild(run);
    EXPECT_TRUE(problem.empty()) << problem;
    return;
  }
  ForgetPressureSetting();
  ResetCanvas();
  ASSERT_TRUE(CheckTabletServices());
  HWND window = CreateFramedWindow();
  ASSERT_TRUE(OpenTabletContext(window));
  HandleKeyDown(window, 'P');
  EXPECT_EQ(CaptionOf(window), Caption(1, 16, true, "pressure on."));
  HandleKeyDown(window, 'P');
  EXPECT_EQ(CaptionOf(window), Caption(1, 16, false, "pressure off."));

  const std::string log = ReadTabletLog();
  // Category 100 and index 15 are the WTI_DEVICES and DVC_NPRESSURE query, and 16 is the size of
  // an AXIS.
  EXPECT_NE(log.find("info category=100 index=15 output=set result=16"), std::string::npos) << log;
  EXPECT_EQ(LogLines(log, "close"), "close context=0x0000c7a1 result=1\n"
                                    "close context=0x0000c7a1 result=1\n");
  const std::vector<std::string> records = OpenRecords();
  ASSERT_EQ(records.size(), 3u) << log;
  EXPECT_EQ(records[0].size(), 2 * sizeof(LOGCONTEXTA));
  EXPECT_EQ(records[0].substr(2 * 64, 8), "c0010000") << "lcPktData without pressure";
  // lcPktData at byte 64, lcMoveMask at 72: the pressure added, nothing else.
  const std::string pressed = WithWord(WithWord(records[0], 64, 0x05C0), 72, 0x05C0);
  EXPECT_EQ(records[1], pressed);
  EXPECT_EQ(records[2], records[0]) << "off: the record as it always was";
  DestroyWindow(window);
  PressureOn = false;
  ForgetPressureSetting();
}

TEST(TabletPressureDriver, DeviceWithoutAnAxisSaysNoPressure) {
  if (!InTabletChild()) {
    const ChildRun run = {"wintab", "native,builtin", nullptr, "pressure none\n", false};
    const std::string problem = RunInTabletChild(run);
    EXPECT_TRUE(problem.empty()) << problem;
    return;
  }
  ForgetPressureSetting();
  ResetCanvas();
  HWND window = CreateFramedWindow();
  ASSERT_TRUE(OpenTabletContext(window));
  HandleKeyDown(window, 'P');
  EXPECT_EQ(CaptionOf(window), Caption(1, 16, false, "no pressure."));
  EXPECT_FALSE(PressureOn);
  const std::string log = ReadTabletLog();
  // A result of 0 means that the driver has no such item. The key then leaves the context alone:
  // no close is logged, and the one open is from the start of the test.
  EXPECT_NE(log.find("info category=100 index=15 output=set result=0"), std::string::npos) << log;
  EXPECT_EQ(LogLines(log, "close"), "");
  EXPECT_EQ(OpenRecords().size(), 1u) << log;
  EXPECT_EQ(StoredPressure(), -1);
  DestroyWindow(window);
}

TEST(TabletPressureDriver, PacketsCarryThePressureOfTheScriptLine) {
  if (!InTabletChild()) {
    const ChildRun run = {"wintab", "native,builtin", nullptr,
                          "pressure 10 20\n"
                          "down 0 5 6 7\n"
                          "move 8 9\n"
                          "raw 0x00010000 10 11 4294967295\n"
                          "move 1 2 3 4\n",
                          false};
    const std::string problem = RunInTabletChild(run);
    EXPECT_TRUE(problem.empty()) << problem;
    return;
  }
  AXIS axis = {};
  EXPECT_EQ(WTInfoA(WTI_DEVICES, DVC_NPRESSURE, &axis), sizeof axis);
  EXPECT_EQ(axis.axMin, 10);
  EXPECT_EQ(axis.axMax, 20);
  ResetCanvas();
  HWND window = CreateFramedWindow();
  PressureOn = true;
  ASSERT_TRUE(OpenTabletContext(window));
  ASSERT_TRUE(PressureOn);
  // The driver's thread plays the script; its last line is refused.
  const DWORD start = GetTickCount();
  // The refused line is the last of the script, so its error shows that the lines before it have
  // been played. The unsigned difference stays right when the tick count wraps, and the wait gives
  // up after 20 seconds.
  while (ReadTabletLog().find("error text=move 1 2 3 4") == std::string::npos &&
         GetTickCount() - start < 20000)
    Sleep(5);
  ASSERT_NE(ReadTabletLog().find("error text=move 1 2 3 4"), std::string::npos)
      << "a line with a word too many\n" << ReadTabletLog();
  // The packets as WTPacket copies them, 16 bytes each, nothing beyond.
  const TabletPressurePacket expected[] = {
      {0x00020000, 5, 6, 7}, {0, 8, 9, 0}, {0x00010000, 10, 11, 0xFFFFFFFF}};
  // Serials count from 1, the array from 0. The move without a pressure word gives 0, and
  // 4294967295 arrives as 0xFFFFFFFF though the axis ends at 20, so the value is passed on
  // unclamped.
  for (UINT serial = 1; serial <= 3; ++serial) {
    SCOPED_TRACE(testing::Message() << "serial " << serial);
    uint8_t bytes[32];
    std::memset(bytes, 0xEE, sizeof bytes);
    EXPECT_TRUE(WTPacket(g_tablet_context.handle, serial, bytes));
    EXPECT_EQ(std::memcmp(bytes, &expected[serial - 1], 16), 0);
    EXPECT_EQ(bytes[16], 0xEE);
  }
  CloseTabletContext();
  DestroyWindow(window);
  PressureOn = false;
}

}  // namespace
