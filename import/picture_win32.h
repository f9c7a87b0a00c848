// A checked bitmap into the canvas, for the paste and for dropped files
// alike, with the wait cursor while a long true-colour conversion runs.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "import/packed_dib.h"

// The wait cursor comes up once a paste or a drop has run this long
// (decoding included), and the cursor before it comes back at the end.
constexpr DWORD kWaitCursorDelayMs = 500;

struct WaitCursor {
  DWORD start;  // the clock's reading when the command began
  bool shown;
  HCURSOR previous;
};

// Makes the palette of a true-colour picture, then re-creates the canvas at
// canvas_width × layout.height and draws the picture into it, ticking
// `wait` as it goes. False, with the canvas exactly as it was, when memory
// ran out or no surface could be made. rows must have passed CheckDibRows.
bool DrawPictureIntoCanvas(const DibLayout& layout, const uint8_t* rows, size_t row_bytes,
                           uint32_t canvas_width, WaitCursor* wait);

// The clock the wait cursor goes by: GetTickCount, or in tests a clock
// they set.
typedef DWORD(WINAPI* TickCountCall)();
extern TickCountCall g_wait_cursor_clock;

// Starts the clock of a command that may run long.
WaitCursor StartWaitCursor();
// A progress tick: shows the wait cursor when the command is late.
void TickWaitCursor(void* wait_cursor);
// Puts back the cursor of before, if the wait cursor was shown.
void EndWaitCursor(WaitCursor* wait_cursor);
