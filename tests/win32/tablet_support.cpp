/*
 * Swaps the Wintab entry points and SetCursorPos for recorders, so that packets run through the
 * main window procedure without a tablet, and reruns a test in a child process where the library
 * loader matters. The in-process half shares g_fake_tablet: UseFakeTablet resets it and fills the
 * entry table, StartPacketWindow adds a window and an open context, and PacketMessage loads the
 * packet that the next WTPacket call copies out. The child half lays out folders named after the
 * test, passes their paths in environment variables, and judges the run by exit code and output.
 */
#include "tablet_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "app/window_win32.h"
#include "common/view_win32.h"
#include "tablet/strokes_win32.h"
#include "tablet/tablet_binding_win32.h"
#include "tablet/tablet_context_win32.h"
#include "tablet/tablet_win32.h"
#include "window_support.h"

FakeTablet g_fake_tablet;

// Gives the same handle that StartPacketWindow presets and PacketMessage sends, so a context
// opened through the table matches the packets.
static HCTX WINAPI FakeWTOpenA(HWND, LOGCONTEXTA*, BOOL) { return reinterpret_cast<HCTX>(0x5A5A); }

static BOOL WINAPI FakeWTPacket(HCTX context, UINT serial, LPVOID packet) {
  ++g_fake_tablet.packet_calls;
  g_fake_tablet.last_packet_context = context;
  g_fake_tablet.last_packet_serial = serial;
  // With packet_result FALSE, as UseFakeTablet leaves it, the caller's buffer stays untouched.
  if (g_fake_tablet.packet_result) std::memcpy(packet, &g_fake_tablet.packet, sizeof(TabletPacket));
  return g_fake_tablet.packet_result;
}

static BOOL WINAPI FakeWTEnable(HCTX, BOOL enable) {
  ++g_fake_tablet.enable_calls;
  g_fake_tablet.last_enable = enable;
  return TRUE;
}

static BOOL WINAPI FakeWTOverlap(HCTX, BOOL to_top) {
  ++g_fake_tablet.overlap_calls;
  g_fake_tablet.last_overlap = to_top;
  return TRUE;
}

static BOOL WINAPI FakeWTClose(HCTX) {
  ++g_fake_tablet.close_calls;
  return TRUE;
}

// Reports a nonzero size but writes nothing, so a caller's buffer keeps what it held.
static UINT WINAPI FakeWTInfoA(UINT, UINT, LPVOID) { return 1; }

static std::string g_cursor_moves;
static bool g_recording_cursor;

static BOOL WINAPI RecordCursorMove(int x, int y) {
  // The space goes between entries only: two calls give "(3, 4) (5, 6)".
  if (!g_cursor_moves.empty()) g_cursor_moves += " ";
  g_cursor_moves += "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
  return TRUE;
}

std::string CursorMoves() { return g_cursor_moves; }
void ClearCursorMoves() { g_cursor_moves.clear(); }

// Once for the whole run: the program's import of SetCursorPos goes to the
// recorder, so that a test decides on the call itself, not on a cursor that
// the system moves a moment later.
static void RecordCursorMoves() {
  // The replaced pointer is not kept, so the recorder stays in place until the process ends. After
  // a failure the flag stays false and the next call tries again.
  if (g_recording_cursor) return;
  g_recording_cursor =
      ReplaceUser32Import("SetCursorPos", reinterpret_cast<void*>(RecordCursorMove)) != nullptr;
  EXPECT_TRUE(g_recording_cursor) << "this exe imports no SetCursorPos";
}

void UseFakeTablet() {
  RecordCursorMoves();
  ClearCursorMoves();
  g_fake_tablet = FakeTablet();
  g_tablet_entries[kEntryWTOpenA].address = reinterpret_cast<TabletFunction>(FakeWTOpenA);
  g_tablet_entries[kEntryWTPacket].address = reinterpret_cast<TabletFunction>(FakeWTPacket);
  g_tablet_entries[kEntryWTEnable].address = reinterpret_cast<TabletFunction>(FakeWTEnable);
  g_tablet_entries[kEntryWTOverlap].address = reinterpret_cast<TabletFunction>(FakeWTOverlap);
  g_tablet_entries[kEntryWTClose].address = reinterpret_cast<TabletFunction>(FakeWTClose);
  g_tablet_entries[kEntryWTInfoA].address = reinterpret_cast<TabletFunction>(FakeWTInfoA);
  // This empties the context handle too, so whoever needs an open context must set it after
  // UseFakeTablet, as StartPacketWindow does.
  g_tablet_context = TabletContext();
  g_pen_positions = PenPositions();
  std::memset(ButtonState, 0, sizeof ButtonState);
}

HWND StartPacketWindow() {
  UseFakeTablet();
  ResetCanvas();
  g_view.horizontal_offset = 0;
  g_view.vertical_offset = 0;
  // The widths are set before CreatePens, so that a width left by an earlier test does not shape
  // the new pens.
  PenWidth = kStartPenWidth;
  EraserWidth = kStartEraserWidth;
  CreatePens();
  HWND window = CreateFramedWindow();
  GetClientRect(window, &g_window.client);
  g_window.screen_width = 1280;
  g_window.screen_height = 1024;
  // Output extents equal to the screen size make one packet unit one pixel. PacketAtClient counts
  // on this height of 1024 when it turns y over.
  g_tablet_context.record.lcOutExtX = 1280;
  g_tablet_context.record.lcOutExtY = 1024;
  g_tablet_context.handle = reinterpret_cast<HCTX>(0x5A5A);
  return window;
}

void EndPacketWindow(HWND window) {
  DestroyWindow(window);
  DeletePens();
  // Clears this thread's key state, so that a key a test set as held does not leak into the next
  // test.
  BYTE keys[256] = {};
  SetKeyboardState(keys);
}

void PacketMessage(HWND window, DWORD buttons, LONG pkX, LONG pkY) {
  g_fake_tablet.packet = {buttons, pkX, pkY};
  g_fake_tablet.packet_result = TRUE;
  // WT_PACKET carries the packet's serial number in wParam and the context in lParam. The call is
  // direct, not posted, so the packet has been handled when this returns.
  MainWindowProc(window, WT_PACKET, 1, 0x5A5A);  // routed as the program routes it
}

void PacketAtClient(HWND window, DWORD buttons, int x, int y) {
  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  // Tablet y grows upwards, screen y downwards. With the client origin at (4, 23), client point
  // (10, 20) is screen point (14, 43) and becomes packet (14, 981).
  PacketMessage(window, buttons, origin.x + x, 1024 - (origin.y + y));
}

// Relative button data holds the button number in the low word and the change in the high word, 2
// for down and 1 for up: Press(1) is 0x00020001, Release(1) is 0x00010001.
DWORD Press(UINT button) { return static_cast<DWORD>(MAKELONG(button, 2)); }
DWORD Release(UINT button) { return static_cast<DWORD>(MAKELONG(button, 1)); }

// -- Children ----------------------------------------------------------------

static const char kChildVariable[] = "DRAVO_TABLET_CHILD";
static const char kChildExe[] = "tablet_child.exe";
static const char kSessionManager[] = "System\\CurrentControlSet\\Control\\Session Manager";
static const char kAppOverrides[] = "Software\\Wine\\AppDefaults\\tablet_child.exe\\DllOverrides";

static std::string Variable(const char* name) {
  char value[MAX_PATH * 2] = "";
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  // For a value that does not fit, the call returns the size it needs, which is why the length is
  // also checked against the buffer. Unset, empty and too long all give "".
  return length > 0 && length < sizeof value ? std::string(value) : std::string();
}

static std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

static std::string ThisProgram() {
  char path[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, path, sizeof path);
  return path;
}

// RunInTabletChild sets the variable just before it starts the child and removes it afterwards, so
// the parent answers false again.
bool InTabletChild() { return !Variable(kChildVariable).empty(); }

std::string ChildProgramFolder() { return FolderOf(ThisProgram()); }

// The run folder of the harness, else the folder of this program.
static std::string RunFolder() {
  // The child's exe lies in its own app folder, so its parent passes the run folder down;
  // otherwise StandInDriver would give a different path in the child.
  const std::string run = Variable("DRAVO_TABLET_RUN");
  if (!run.empty()) return run;
  const std::string harness = Variable("DRAVO_RUN");
  return harness.empty() ? ChildProgramFolder() : harness;
}

std::string StandInDriver(const char* folder) {
  return RunFolder() + "\\standins\\" + folder + "\\Wintab32.dll";
}

static std::string ReadWholeFile(const std::string& path) {
  std::string text;
  FILE* file = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened reads as "", the same as an empty one.
  if (file == nullptr) return text;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  std::fclose(file);
  return text;
}

static bool WriteWholeFile(const std::string& path, const char* text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const size_t length = std::strlen(text);
  const bool ok = std::fwrite(text, 1, length, file) == length;
  // fclose comes first so that it runs even after a short write; it also reports buffered bytes
  // that failed to reach the disk.
  return std::fclose(file) == 0 && ok;
}

std::string ReadTabletLog() { return ReadWholeFile(Variable("DRAVO_TABLET_LOG")); }

std::string LogField(const std::string& line, const char* key) {
  // The leading space keeps key "x" from matching inside "max=5", and means a field at the very
  // start of a line is not found. In "move x=12 y=7" key "y" gives "7".
  const std::string wanted = std::string(" ") + key + "=";
  const size_t at = line.find(wanted);
  if (at == std::string::npos) return std::string();
  const size_t begin = at + wanted.size();
  const size_t end = line.find_first_of(" \r\n", begin);
  return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::string LogLines(const std::string& log, const char* word) {
  std::string lines;
  // The space after the word makes it match whole: "open" does not pick up a line starting with
  // "opened".
  const std::string start = std::string(word) + " ";
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    // A last line without a newline still counts, and gets one in the result.
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    if (line.compare(0, start.size(), start) == 0) lines += line + "\n";
    at = end + 1;
  }
  return lines;
}

// Sets (or with value null removes) a value for the time of one child run;
// returns whether there was a previous DWORD, and which.
static bool SwapSafeSearch(const DWORD* value, DWORD* previous) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return false;
  DWORD type = 0;
  DWORD size = sizeof *previous;
  // Read before the write below replaces it. A value that is absent or not a DWORD counts as no
  // previous one.
  const bool had = RegQueryValueExA(key, "SafeDllSearchMode", nullptr, &type,
                                    reinterpret_cast<BYTE*>(previous), &size) == ERROR_SUCCESS &&
                   type == REG_DWORD;
  if (value != nullptr)
    RegSetValueExA(key, "SafeDllSearchMode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(value),
                   sizeof *value);
  else
    RegDeleteValueA(key, "SafeDllSearchMode");
  RegCloseKey(key);
  return had;
}

static void SetChildLoadOrder(const char* load_order) {
  HKEY key;
  // Wine applies an AppDefaults key to the program of that file name alone, so the override
  // reaches the child, which is copied under that name, and not this process.
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kAppOverrides, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExA(key, "wintab32", 0, REG_SZ, reinterpret_cast<const BYTE*>(load_order),
                 static_cast<DWORD>(std::strlen(load_order) + 1));
  RegCloseKey(key);
}

static void ClearChildLoadOrder() {
  // The inner key goes first, because RegDeleteKeyA refuses a key that still has subkeys.
  RegDeleteKeyA(HKEY_CURRENT_USER, kAppOverrides);
  RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults\\tablet_child.exe");
}

static std::string CopyInto(const std::string& source, const std::string& folder) {
  const std::string target = folder + "\\Wintab32.dll";
  if (!CopyFileA(source.c_str(), target.c_str(), FALSE))
    return "cannot copy " + source + " to " + target + "\n";
  return std::string();
}

std::string RunInTabletChild(const ChildRun& run) {
  // There is a current test only while one is running, so this must be called from within a test.
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  // The full test name serves twice, as the child's folder and as its filter, so each test keeps
  // its own files.
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  const std::string run_folder = RunFolder();
  const std::string folder = run_folder + "\\children\\" + name;
  const std::string app = folder + "\\app";
  const std::string work = folder + "\\work";
  // CreateDirectoryA makes one level at a time, so parents come first; a folder that exists
  // already is simply reused.
  CreateDirectoryA((run_folder + "\\children").c_str(), nullptr);
  CreateDirectoryA(folder.c_str(), nullptr);
  CreateDirectoryA(app.c_str(), nullptr);
  CreateDirectoryA(work.c_str(), nullptr);
  // Drivers left by an earlier run would be found by the loader even when this run asks for none.
  DeleteFileA((app + "\\Wintab32.dll").c_str());
  DeleteFileA((work + "\\Wintab32.dll").c_str());
  const std::string log = folder + "\\tablet.log";
  const std::string script = folder + "\\script.txt";
  const std::string output = folder + "\\output.txt";
  DeleteFileA(log.c_str());
  DeleteFileA(script.c_str());

  const std::string exe = app + "\\" + kChildExe;
  if (!CopyFileA(ThisProgram().c_str(), exe.c_str(), FALSE)) return "cannot copy the test exe\n";
  std::string problem;
  if (run.driver != nullptr) problem += CopyInto(StandInDriver(run.driver), app);
  if (run.planted != nullptr) problem += CopyInto(StandInDriver(run.planted), work);
  if (run.script != nullptr && !WriteWholeFile(script, run.script)) problem += "no script\n";
  // Leaving here needs no undoing: the registry and the environment are changed only further down.
  if (!problem.empty()) return problem;

  // The TRUE makes the output handle inheritable, which the child needs to write to it.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileA(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  SetChildLoadOrder(run.load_order);
  DWORD previous_safe = 0;
  const DWORD unsafe = 0;
  const bool had_safe = run.unsafe_search && SwapSafeSearch(&unsafe, &previous_safe);
  // The child gets no environment block of its own and so copies this process's variables, which
  // must be set before it starts.
  SetEnvironmentVariableA(kChildVariable, "1");
  SetEnvironmentVariableA("DRAVO_TABLET_RUN", run_folder.c_str());
  SetEnvironmentVariableA("DRAVO_TABLET_LOG", log.c_str());
  // A null value removes the variable, so a run without a script passes no path on.
  SetEnvironmentVariableA("DRAVO_TABLET_SCRIPT", run.script != nullptr ? script.c_str() : nullptr);
  SetEnvironmentVariableA("DRAVO_TABLET_MODE", "script");

  std::string command = "\"" + exe + "\" --gtest_filter=" + name;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                      work.c_str(), &startup, &process);
  // Stays 1 when no process starts, so that the run counts as failed.
  DWORD code = 1;
  if (started) {
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 99);
      // Termination is asynchronous; the wait lets the child go before its output is read.
      WaitForSingleObject(process.hProcess, 5000);
      problem += "the child did not end within 60 s\n";
    }
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    problem += "CreateProcessA failed, error " + std::to_string(GetLastError()) + "\n";
  }

  for (const char* variable : {kChildVariable, "DRAVO_TABLET_RUN", "DRAVO_TABLET_LOG",
                               "DRAVO_TABLET_SCRIPT", "DRAVO_TABLET_MODE"})
    SetEnvironmentVariableA(variable, nullptr);
  DWORD replaced = 0;
  // Puts the former value back, or deletes the value when there was none; what this second swap
  // replaces is not used.
  if (run.unsafe_search) SwapSafeSearch(had_safe ? &previous_safe : nullptr, &replaced);
  ClearChildLoadOrder();
  CloseHandle(out);

  const std::string text = ReadWholeFile(output);
  // A filter that matched nothing passes too: the child must say it ran one.
  if (code != 0 || text.find("[  PASSED  ] 1 test.") == std::string::npos)
    problem += "child exit code " + std::to_string(code) + "\n";
  if (problem.empty()) return problem;
  return problem + "--- child output ---\n" + text + "--- driver log ---\n" + ReadWholeFile(log);
}
