// The tablet as the main window sees it: the Wintab binding, the context and
// its packets, and the pens that strokes are drawn with.
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/canvas_layout.h"
#include "common/pen_widths.h"
#include "tablet/pen_mapping.h"

// Takes the working folder out of the DLL search order, so that a library
// planted where snapshots are written is never loaded. Called first thing at
// start-up, before any library is loaded.
void ConfineLibrarySearch();

// Start-up presence test; shows "WinTab Services Not Available." when no
// Wintab answers (the caller then takes Windows' own input).
bool CheckTabletServices();
// WM_CREATE: opens the context for the window and keeps its handle; false
// when it could not be opened (the caller reports it). With PressureOn, the
// packets carry the pen's pressure as well; a device without a pressure
// axis turns PressureOn off and is opened without.
bool OpenTabletContext(HWND window);
// The P key: closes the context and opens it again with pressure (on) or
// without. A device without a pressure axis keeps the context as it is.
// When the new context cannot be opened, the old one is opened again.
enum PressureResult { PressureTurnedOn, PressureTurnedOff, PressureMissing, PressureFailed };
PressureResult SwitchPressure(HWND window, bool on);
void ActivateTabletContext(HWND window, WPARAM wParam);
void CloseTabletContext();
// One packet as read and mapped: the pen positions before and after it (screen
// pixels), the client origin, the current position in client coordinates,
// the button pressed in it or kNoButton, whether the cursor is to follow, and
// the pen's pressure (0 when the packets carry none).
struct PenPacket {
  ScreenPoint previous, current, client_origin, client_point;
  int32_t pressed;
  bool move_cursor;
  uint32_t pressure;
  bool after_gap;  // packets were lost just before this one
};
// Reads the packet of the 0x7FF0 message, maps it, notes whether the pen is
// away from the cursor (MoveCursorAfterPacket then moves the cursor when no
// packet waits: the last of a run of queued packets does) and records its
// button event in ButtonState; false when there is none. It asks nothing of
// the system but the packet and the client origin. When packets were
// lost before it, the stroke has ended at the last one read and every
// button counts as released, before this packet's own event.
bool ReadTabletPacket(HWND window, WPARAM wParam, LPARAM lParam, PenPacket* packet);
// The packet's share of a stroke (strokes_win32.h), then
// EndStrokeWhenPenUp and MoveCursorAfterPacket.
void DrawPacketSegment(HWND window, const PenPacket& packet);
// Closes the stroke's undo step once no pen button is held.
void EndStrokeWhenPenUp();
// The cursor move that ReadTabletPacket decided on, made once the packet's
// pixels are drawn.
void MoveCursorAfterPacket(HWND window, const PenPacket& packet);
// Both: the 0x7FF0 packet message when it draws a stroke.
void HandleTabletPacket(HWND window, WPARAM wParam, LPARAM lParam);

// 1 while the button is held; buttons 0 to 7.
extern uint8_t ButtonState[kTabletButtons];

constexpr UINT WT_PACKET = 0x7FF0;

void CreatePens();
void DeletePens();
void CyclePenWidth();
void CycleEraserWidth();

// The pen that a press of the button draws with (Shift swapping the drawing
// pen and the eraser, as in strokes): its palette-relative colour and width.
// False for a button without a pen (3 and above).
struct PenLook {
  uint32_t colour;
  int32_t width;
};
bool PenForButton(int32_t button, bool shift, PenLook* look);
// Box and Boxfill: into the canvas, the outline of the rectangle at the
// pen's width, inside the rectangle, or the rectangle filled, in the pen's
// colour as GDI matches it to the palette.
void DrawPenRectangle(const CanvasRect& rect, const PenLook& look, bool filled);
