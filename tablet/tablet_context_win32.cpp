#include "tablet/tablet_context_win32.h"

#include "canvas/history_win32.h"
#include "common/main_window_win32.h"
#include "common/modal_win32.h"
#include "common/texts.h"
#include "tablet/strokes_win32.h"
#include "tablet/tablet_binding_win32.h"
#include "tablet/tablet_win32.h"
#include "tablet/windows_input_win32.h"

TabletContext g_tablet_context;
PenPositions g_pen_positions;
uint8_t ButtonState[kTabletButtons];

bool CheckTabletServices() {
  if (WTInfoA(0, 0, nullptr) != 0) return true;
  ShowMessageBox(nullptr, kTextWinTabMissing, "WinTab", MB_ICONERROR);
  return false;
}

// The device's pressure axis; false when it has none (or will not say).
static bool ReadPressureAxis(PressureAxis* axis) {
  AXIS answer = {};
  if (WTInfoA(WTI_DEVICES, DVC_NPRESSURE, &answer) == 0) return false;
  *axis = {answer.axMin, answer.axMax};
  return HasPressureAxis(*axis);
}

// A queue large enough that a busy moment loses no packet. A refused size
// may leave the context without a queue, so smaller ones are asked for
// until one is granted.
static void AskForLargeQueue() {
  g_tablet_context.queue_size = 0;
  for (int size = kLargestTabletQueue; size >= 1; size /= 2) {
    if (WTQueueSizeSet(g_tablet_context.handle, size) != FALSE) {
      g_tablet_context.queue_size = size;
      return;
    }
  }
}

bool OpenTabletContext(HWND window) {
  LOGCONTEXTA* record = &g_tablet_context.record;
  // A driver that cannot say leaves the record as it was: all zero.
  *record = LOGCONTEXTA();
  WTInfoA(WTI_DEFCONTEXT, 0, record);
  record->lcOptions |= CXO_MESSAGES;
  record->lcMsgBase = WT_DEFBASE;
  record->lcPktData = kPacketData;
  record->lcPktMode = PK_BUTTONS;  // buttons relative, x and y absolute
  record->lcMoveMask = kPacketData;
  record->lcBtnUpMask = record->lcBtnDnMask;
  if (PressureOn) PressureOn = ReadPressureAxis(&g_tablet_context.pressure_axis);
  if (PressureOn) {
    record->lcPktData = kPressurePacketData;
    record->lcMoveMask = kPressurePacketData;
  }
  g_tablet_context.serial_read = false;  // a new context numbers its own packets
  g_tablet_context.handle = WTOpenA(window, record, TRUE);
  if (g_tablet_context.handle == nullptr) return false;
  AskForLargeQueue();
  return true;
}

PressureResult SwitchPressure(HWND window, bool on) {
  if (g_windows_input.on) {
    // No context: a pen of Windows' input reports pressure where it exists.
    if (on && g_windows_input.get_pointer_pen_info == nullptr) return PressureMissing;
    PressureOn = on;
    return on ? PressureTurnedOn : PressureTurnedOff;
  }
  PressureAxis axis;
  if (on && !ReadPressureAxis(&axis)) return PressureMissing;
  CloseTabletContext();
  PressureOn = on;
  if (OpenTabletContext(window)) return on ? PressureTurnedOn : PressureTurnedOff;
  PressureOn = !on;
  OpenTabletContext(window);
  return PressureFailed;
}

void ActivateTabletContext(HWND window, WPARAM wParam) {
  const UINT state = LOWORD(wParam);
  if (state != 0) InvalidateRect(window, nullptr, TRUE);
  if (g_tablet_context.handle == nullptr) return;
  // The activation state is the enable flag: deactivation disables.
  WTEnable(g_tablet_context.handle, static_cast<BOOL>(state));
  if (state != 0) WTOverlap(g_tablet_context.handle, TRUE);
}

void CloseTabletContext() {
  if (g_tablet_context.handle != nullptr) WTClose(g_tablet_context.handle);
}

// a - b with wrap-around.
static int32_t Minus(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Whether another packet message is already waiting. Posted messages
// only: no message sent from another thread is handled in the middle of a
// packet. Under Wine a look that finds none also flushes the window to the
// screen.
static bool PacketWaiting(HWND window) {
  MSG waiting;
  return PeekMessageA(&waiting, window, WT_PACKET, WT_PACKET,
                      PM_NOREMOVE | PM_NOYIELD | PM_QS_POSTMESSAGE) != FALSE;
}

// The cursor step: whether the pen is away from where the cursor was last
// put. Comparing with that, not with the previous packet, brings the cursor
// to the pen also when the last packet of a run did not move.
static bool CursorAway() {
  const ScreenPoint pen = g_pen_positions.current;
  const ScreenPoint cursor = g_pen_positions.cursor;
  return pen.x != cursor.x || pen.y != cursor.y;
}

// SetCursorPos is a round trip to the system, so a run of queued packets
// moves the cursor once, for its last packet.
static bool CursorDue(HWND window) { return CursorAway() && !PacketWaiting(window); }

static void MoveCursorToPen() {
  SetCursorPos(g_pen_positions.current.x, g_pen_positions.current.y);
  g_pen_positions.cursor = g_pen_positions.current;
}

bool ReadTabletPacket(HWND window, WPARAM wParam, LPARAM lParam, PenPacket* out) {
  // The context and serial come with the message, not from what was stored.
  // Room for any packet, whatever a driver writes.
  uint8_t bytes[kMaxPacketBytes] = {};
  if (WTPacket(reinterpret_cast<HCTX>(lParam), static_cast<UINT>(wParam), bytes) == FALSE) {
    // A run that ends in a lost packet still brings the cursor.
    if (CursorDue(window)) MoveCursorToPen();
    return false;
  }
  // Laid out as the context was asked for.
  const uint32_t data = PressureOn ? kPressurePacketData : kPacketData;
  const PacketFields packet = ReadPacketFields(bytes, data);
  const LOGCONTEXTA& record = g_tablet_context.record;
  const OutputArea area = {record.lcOutOrgX, record.lcOutOrgY, record.lcOutExtX, record.lcOutExtY};
  if (!HasOutputSpan(area)) return false;  // no divisor: the packet says nothing

  // Lost packets may hold a release: better to lose the rest of a stroke
  // than to draw on while the pen hovers.
  const UINT serial = static_cast<UINT>(wParam);
  out->after_gap =
      g_tablet_context.serial_read && PacketsLostBefore(g_tablet_context.last_serial, serial);
  g_tablet_context.serial_read = true;
  g_tablet_context.last_serial = serial;
  if (out->after_gap) {
    ReleaseAllButtons(ButtonState);
    EndStrokeWhenPenUp();
  }

  g_pen_positions.previous = g_pen_positions.current;
  g_pen_positions.current = MapPacketToScreen(area, g_window.screen_width, g_window.screen_height,
                                              packet.x, packet.y);
  const ScreenPoint current = g_pen_positions.current;
  const ScreenPoint previous = g_pen_positions.previous;

  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  out->previous = previous;
  out->current = current;
  out->client_origin = {origin.x, origin.y};
  out->client_point = {Minus(current.x, origin.x), Minus(current.y, origin.y)};

  // Whether the run of packets goes on is asked only once the segment is
  // drawn (MoveCursorAfterPacket): nothing is asked of the system before the
  // pixels.
  out->move_cursor = CursorAway();

  // Presses and releases outside the window count too.
  out->pressed = ApplyButtonEvent(ButtonState, packet.buttons);
  out->pressure = packet.pressure;
  return true;
}

void MoveCursorAfterPacket(HWND window, const PenPacket& packet) {
  // The cursor moves after the segment: the segment does not need it, and
  // SetCursorPos is slow. A packet that came in meanwhile takes the move
  // over.
  if (packet.move_cursor && !PacketWaiting(window)) MoveCursorToPen();
}

void EndStrokeWhenPenUp() {
  // The stroke is one step, from its press to the release of every button.
  if (!AnyButtonHeld(ButtonState)) EndStrokeStep();
}

void DrawPacketSegment(HWND window, const PenPacket& p) {
  DrawStrokeSegment(window, p.previous, p.current, p.client_origin, p.client_point, p.pressed,
                    p.pressure);
  EndStrokeWhenPenUp();
  MoveCursorAfterPacket(window, p);
}

void HandleTabletPacket(HWND window, WPARAM wParam, LPARAM lParam) {
  PenPacket packet;
  if (ReadTabletPacket(window, wParam, lParam, &packet)) DrawPacketSegment(window, packet);
}
