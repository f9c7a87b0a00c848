/*
 * Feeds mouse, pen and touch messages into the stroke path as packets, on the same ButtonState and
 * g_pen_positions that tablet packets use. A read function reduces one message to a state in
 * screen pixels and the button steps that lead to it; MakeInputPacket then applies those steps one
 * at a time. The steps are counted from what the last packet left, so a message's packets must be
 * made, in order, before the next message is read. Until TakeWindowsInput has run, the read
 * functions return false.
 */
#include "tablet/windows_input_win32.h"

#include "common/status_win32.h"
#include "common/texts.h"
#include "tablet/tablet_binding_win32.h"
#include "tablet/tablet_context_win32.h"

WindowsInput g_windows_input;

void TakeWindowsInput() {
  g_windows_input = WindowsInput();
  g_windows_input.on = true;
  // GetModuleHandleA takes no reference on the library, so there is nothing to free later.
  HMODULE user32 = GetModuleHandleA("user32.dll");
  // Through TabletFunction, the one pointer type that converts to any.
  g_windows_input.get_pointer_pen_info = reinterpret_cast<GetPointerPenInfoFunction>(
      reinterpret_cast<TabletFunction>(GetProcAddress(user32, "GetPointerPenInfo")));
  g_windows_input.get_pointer_info = reinterpret_cast<GetPointerInfoFunction>(
      reinterpret_cast<TabletFunction>(GetProcAddress(user32, "GetPointerInfo")));
  if (g_windows_input.get_pointer_pen_info == nullptr) PressureOn = false;
}

void ShowInputAtStart(HWND window) {
  if (g_windows_input.on) ShowStatus(window, kTextNoTabletMouse);
}

static ScreenPoint ClientOrigin(HWND window) {
  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  return {origin.x, origin.y};
}

static void CountSteps(InputPackets* out) {
  out->count = InputSteps(ButtonState, g_pen_positions.current, out->state, out->steps);
}

bool ReadMouseInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam, InputPackets* out) {
  if (!g_windows_input.on) return false;
  (void)message;  // the key flags tell the buttons held after it, whichever it is
  out->state = MouseInputState(static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
  out->client_origin = ClientOrigin(window);
  // Mouse messages give client coordinates, while g_pen_positions holds screen pixels, so the
  // origin is added before the steps are counted. With the origin at (100, 200), client point (5,
  // 7) becomes (105, 207).
  out->state.point.x += out->client_origin.x;
  out->state.point.y += out->client_origin.y;
  out->axis = kNoPressureAxis;
  CountSteps(out);
  return true;
}

bool ReadPointerInput(HWND window, UINT message, WPARAM wParam, InputPackets* out) {
  (void)message;
  if (!g_windows_input.on || g_windows_input.get_pointer_pen_info == nullptr) return false;
  const UINT32 pointer = GET_POINTERID_WPARAM(wParam);
  POINTER_PEN_INFO pen = {};
  if (g_windows_input.get_pointer_pen_info(pointer, &pen) != FALSE) {
    const POINTER_INFO& info = pen.pointerInfo;
    const PointerPenFields fields = {static_cast<uint32_t>(info.pointerFlags),
                                     static_cast<uint32_t>(pen.penFlags),
                                     static_cast<uint32_t>(pen.penMask),
                                     static_cast<uint32_t>(pen.pressure),
                                     info.ptPixelLocation.x,
                                     info.ptPixelLocation.y};
    out->state = PenInputState(fields);
    out->axis = out->state.has_pressure ? kPointerPressureAxis : kNoPressureAxis;
  } else {
    // Not a pen: the primary touch draws as the tip does; the mouse and
    // other touches are left to the system.
    POINTER_INFO info = {};
    if (g_windows_input.get_pointer_info == nullptr ||
        g_windows_input.get_pointer_info(pointer, &info) == FALSE ||
        info.pointerType != PT_TOUCH || (info.pointerFlags & POINTER_FLAG_PRIMARY) == 0) {
      return false;
    }
    out->state = TouchInputState(static_cast<uint32_t>(info.pointerFlags),
                                 info.ptPixelLocation.x, info.ptPixelLocation.y);
    out->axis = kNoPressureAxis;
  }
  out->client_origin = ClientOrigin(window);
  CountSteps(out);
  return true;
}

// The flag tells a real loss from the window's own release, for which FollowMouseButtons has
// already cleared it. When the new owner is this same window, no button is released, and the next
// FollowMouseButtons with one held captures again.
bool ReadCaptureLoss(HWND window, LPARAM new_owner, InputPackets* out) {
  if (!g_windows_input.on || !g_windows_input.mouse_captured) return false;
  g_windows_input.mouse_captured = false;
  if (reinterpret_cast<HWND>(new_owner) == window) return false;
  out->state = {g_pen_positions.current, 0, false, 0};
  out->client_origin = ClientOrigin(window);
  out->axis = kNoPressureAxis;
  CountSteps(out);
  return out->count > 0;
}

// a - b with wrap-around.
static int32_t Minus(int32_t a, int32_t b) {
  // Unsigned subtraction wraps, where signed overflow would be undefined: -2147483648 minus 1
  // gives 2147483647.
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// All packets of a message share one point, so the first carries the movement and the later ones
// only button events. From (10, 10) to (14, 12) in two steps, packet 0 runs between the two points
// and packet 1 starts and ends at (14, 12). The index must be below input.count.
void MakeInputPacket(const InputPackets& input, int i, PenPacket* packet) {
  g_pen_positions.previous = g_pen_positions.current;
  g_pen_positions.current = input.state.point;
  g_pen_positions.cursor = input.state.point;  // the system moves the cursor itself
  g_tablet_context.pressure_axis = input.axis;
  const ScreenPoint origin = input.client_origin;
  packet->previous = g_pen_positions.previous;
  packet->current = g_pen_positions.current;
  packet->client_origin = origin;
  packet->client_point = {Minus(packet->current.x, origin.x), Minus(packet->current.y, origin.y)};
  packet->pressed = ApplyButtonEvent(ButtonState, input.steps[i]);
  packet->move_cursor = false;
  packet->pressure = input.state.pressure;
  packet->after_gap = false;
}

void FollowMouseButtons(HWND window) {
  // Capture changes only at the first press and the last release: with two buttons down, letting
  // one go keeps held true and neither branch runs.
  const bool held = AnyButtonHeld(ButtonState);
  if (held && !g_windows_input.mouse_captured) {
    SetCapture(window);
    g_windows_input.mouse_captured = true;
  } else if (!held && g_windows_input.mouse_captured) {
    g_windows_input.mouse_captured = false;  // before the change message comes
    ReleaseCapture();
  }
}
