// Set-up shared by the tablet tests: fake Wintab functions for packets
// handled in this process, and child runs of this test program with a
// chosen tablet driver beside it, for what needs the library loader.
#pragma once

#include <windows.h>

#include <string>

#include "tablet/wintab_win32.h"

// -- In this process ---------------------------------------------------------

// What the fakes were asked, and what WTPacket hands out next.
struct FakeTablet {
  TabletPacket packet;  // copied out by WTPacket when packet_result is TRUE
  BOOL packet_result;
  int packet_calls, enable_calls, overlap_calls, close_calls;
  HCTX last_packet_context;
  UINT last_packet_serial;
  BOOL last_enable, last_overlap;
};

extern FakeTablet g_fake_tablet;

// Points every TabletEntry at a fake and starts the tablet state afresh: no
// buttons held, pen positions (0, 0), the context record empty. From then
// on the program's SetCursorPos calls are recorded instead of moving the
// cursor, and the record starts empty.
void UseFakeTablet();

// Where the program put the cursor since UseFakeTablet or the last clear, one
// "(x, y)" per SetCursorPos call, in order: "" when it never moved it.
std::string CursorMoves();
void ClearCursorMoves();

// The fakes, a framed window, a 1280 x 1024 screen whose output area is the
// screen in pixels (y upwards), the client rectangle, a fresh canvas, the
// View at offset 0 and new pens at their start-up widths.
HWND StartPacketWindow();
// Destroys the window and the pens.
void EndPacketWindow(HWND window);

// Handles one packet message (through the main window procedure) whose
// packet puts the pen at a client point
// (screen pixels with the output area of StartPacketWindow).
void PacketAtClient(HWND window, DWORD buttons, int x, int y);
// Handles one packet message with the packet as given.
void PacketMessage(HWND window, DWORD buttons, LONG pkX, LONG pkY);

// pkButtons of a press and of a release.
DWORD Press(UINT button);
DWORD Release(UINT button);

// -- In a child process ------------------------------------------------------

struct ChildRun {
  const char* driver;      // standins sub-folder whose Wintab32.dll lies beside the
                           // child exe ("wintab", "wintab-partial"), or nullptr
  const char* load_order;  // the child's wintab32 load order: "native,builtin",
                           // "native", or "" (the library cannot be loaded)
  const char* planted;     // standins sub-folder whose Wintab32.dll is planted
                           // in the child's working folder, or nullptr
  const char* script;      // the driver's script, or nullptr for none
  bool unsafe_search;      // SafeDllSearchMode 0 while the child runs: the
                           // working folder comes before the system folders
};

// True in the child: the test then does the part that needs the loader.
bool InTabletChild();

// Runs the current test again in a child process set up as described: the
// child exe in a folder of its own, its working folder beside it. Returns an
// empty string when the child passed, else why not with its output.
std::string RunInTabletChild(const ChildRun& run);

// In the child: the driver's log so far.
std::string ReadTabletLog();
// In the child: the Windows path of a stand-in driver ("wintab").
std::string StandInDriver(const char* folder);
// In the child: the folder of the child exe.
std::string ChildProgramFolder();

// The value of key=VALUE in a log line ("" when absent).
std::string LogField(const std::string& line, const char* key);
// The log's lines that start with the word.
std::string LogLines(const std::string& log, const char* word);
