// The pen from Windows' own input, taken when no Wintab tablet answers: the
// mouse (WM_MOUSEMOVE, WM_LBUTTON*, WM_MBUTTON*) and, from Windows 8 on, a
// pen or a touch (WM_POINTER*). Each message becomes the packets that a
// tablet would have sent (tablet/pointer_mapping.h), handed out one at a
// time as PenPackets for the stroke path that tablet packets take.
#pragma once

#include <windows.h>

#include <cstdint>

#include "tablet/pointer_mapping.h"
#include "tablet/tablet_win32.h"

// Looked up in user32 at run time: systems before Windows 8 (and Wine 8)
// have neither, and the mouse alone is the pen there.
typedef BOOL(WINAPI* GetPointerPenInfoFunction)(UINT32 pointer, POINTER_PEN_INFO* info);
typedef BOOL(WINAPI* GetPointerInfoFunction)(UINT32 pointer, POINTER_INFO* info);

struct WindowsInput {
  bool on;  // no tablet: the pen comes from Windows' input
  GetPointerPenInfoFunction get_pointer_pen_info;  // null: no pointer input
  GetPointerInfoFunction get_pointer_info;
  bool mouse_captured;  // the window holds the mouse while a button is held
};

extern WindowsInput g_windows_input;

// Turns Windows' input on for the rest of the run, after the tablet's box:
// looks up the pointer functions. Pressure stays on only where a pen can
// report it.
void TakeWindowsInput();

// The caption's message at start-up without a tablet, "no tablet: mouse.";
// nothing with a tablet.
void ShowInputAtStart(HWND window);

// One message's packets: the state it reported and the pkButtons values of
// the packets that lead to it (pointer_mapping.h).
struct InputPackets {
  InputState state;  // point in screen pixels
  ScreenPoint client_origin;
  PressureAxis axis;
  int count;
  uint32_t steps[kMaxInputSteps];
};

// False when the message is not the pen's: Windows' input is off, or the
// pointer is neither a pen nor the primary touch, or its information cannot
// be had (DefWindowProc then handles it).
bool ReadMouseInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam, InputPackets* out);
bool ReadPointerInput(HWND window, UINT message, WPARAM wParam, InputPackets* out);
// WM_CAPTURECHANGED: the mouse was taken away mid-stroke (another window, a
// menu): every button counts as released where the pen was last. False when
// no mouse button was held.
bool ReadCaptureLoss(HWND window, LPARAM new_owner, InputPackets* out);

// Packet i of the message, as ReadTabletPacket gives a tablet packet: the
// pen positions move on, its button event goes into ButtonState, and the
// cursor stays where the system keeps it. The pressure axis in effect
// becomes the input's, so that the mouse draws at the pens' own widths
// while pressure is on.
void MakeInputPacket(const InputPackets& input, int i, PenPacket* packet);

// After a mouse message's packets: the window holds the mouse while a
// button is held, so that a stroke leaving the window ends with its release.
void FollowMouseButtons(HWND window);
