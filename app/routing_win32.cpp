#include "app/routing_win32.h"

#include "app/rectangle_win32.h"
#include "app/settings_win32.h"
#include "app/size_dialog_win32.h"
#include "app/window_win32.h"
#include "canvas/canvas_win32.h"
#include "canvas/history_win32.h"
#include "canvas/pixel_commands_win32.h"
#include "common/modal_win32.h"
#include "common/status_win32.h"
#include "common/texts.h"
#include "common/view_win32.h"
#include "export/snapshot_win32.h"
#include "import/clipboard_win32.h"
#include "import/file_import_win32.h"
#include "res/resource.h"
#include "tablet/tablet_context_win32.h"
#include "tablet/tablet_win32.h"
#include "tablet/windows_input_win32.h"

static bool CanvasWiderThanView() { return static_cast<uint32_t>(g_canvas.width) != g_view.width; }
static bool CanvasTallerThanView() {
  return static_cast<uint32_t>(g_canvas.height) != g_view.height;
}
static bool ControlHeld() { return (GetKeyState(VK_CONTROL) & 0x8000) != 0; }
static bool ShiftHeld() { return (GetKeyState(VK_SHIFT) & 0x8000) != 0; }
static bool AltHeld() { return (GetKeyState(VK_MENU) & 0x8000) != 0; }

// Ctrl+Z undoes, Ctrl+Y and Ctrl+Shift+Z redo, each auto-repeat too. A
// stroke is a step only once every pen button is up: until then the keys do
// nothing.
static bool HandleHistoryKey(HWND window, WPARAM key) {
  if ((key != 'Z' && key != 'Y') || !ControlHeld()) return false;
  if (AnyButtonHeld(ButtonState)) return true;
  if (key == 'Z' && !ShiftHeld()) {
    RunUndoCommand(window);
  } else {
    RunRedoCommand(window);
  }
  return true;
}

// P turns pressure on and off, once however long it is held, and not in
// the middle of a stroke. The choice is kept for the next start.
static void RunPressureKey(HWND window, LPARAM flags) {
  const LPARAM kWasDown = 0x40000000;  // an auto-repeat key-down
  if ((flags & kWasDown) != 0 || AnyButtonHeld(ButtonState)) return;
  switch (SwitchPressure(window, !PressureOn)) {
    case PressureTurnedOn:
      StorePressureSetting(true);
      ShowStatus(window, kTextPressureOn);
      break;
    case PressureTurnedOff:
      StorePressureSetting(false);
      ShowStatus(window, kTextPressureOff);
      break;
    case PressureMissing: ShowStatus(window, kTextNoPressure); break;
    case PressureFailed:
      ShowMessageBox(nullptr, kTextTabletInitFailed, "WinTab", MB_ICONERROR);
      ShowStatus(window, nullptr);
      break;
  }
}

static void ScrollByKey(HWND window, ScrollAxis axis, unsigned code) {
  ScrollView(window, axis, code, 0);
  ShowRubberBandAfterScroll(window);
}

// Key-downs scroll, auto-repeat too, Shift held or not. With Ctrl or Alt
// held they do not: Ctrl+S saves, Ctrl+Z undoes, and the picture must not
// move under the pen on the way.
bool HandleKeyDown(HWND window, WPARAM key, LPARAM flags) {
  if (HandleHistoryKey(window, key)) return true;
  const bool scrolls = !ControlHeld() && !AltHeld();
  switch (key) {
    case 'A':
      if (scrolls && CanvasWiderThanView()) ScrollByKey(window, ScrollHorizontal, 998);
      return true;
    case 'S':
      if (scrolls && CanvasWiderThanView()) ScrollByKey(window, ScrollHorizontal, 999);
      return true;
    case 'W':
      if (scrolls && CanvasTallerThanView()) ScrollByKey(window, ScrollVertical, 998);
      return true;
    case 'Z':
      if (scrolls && CanvasTallerThanView()) ScrollByKey(window, ScrollVertical, 999);
      return true;
    case 'P': RunPressureKey(window, flags); return true;
    case VK_ESCAPE: return DisarmRectangle(window);  // else as any other key
  }
  return false;
}

void HandleScroll(HWND window, ScrollAxis axis, WPARAM wParam) {
  ScrollView(window, axis, LOWORD(wParam), HIWORD(wParam));
  ShowRubberBandAfterScroll(window);
}

// Key-ups act once, however long the key was held.
bool HandleKeyUp(HWND window, WPARAM key) {
  switch (key) {
    case VK_TAB: OpenPopupMenu(window); return true;
    case '1':
      CyclePenWidth();
      ShowStatus(window, nullptr);
      return true;
    case '2':
      CycleEraserWidth();
      ShowStatus(window, nullptr);
      return true;
    case 'C':
      if (!ControlHeld()) return false;
      RunCopyCommand(window);
      return true;
    case 'S':
      if (!ControlHeld()) return false;
      QueueSnapshot(window);
      return true;
  }
  return false;
}

void HandleMenuCommand(HWND window, WORD id) {
  switch (id) {
    case IDM_FLIP: RunCanvasCommand(window, FlipCanvas, nullptr); break;
    case IDM_SIZE_DIALOG: RunSizeDialog(window); break;
    case IDM_GREY_PALETTE: RunCanvasCommand(window, SortMonoPalette, "palet sorted."); break;
    case IDM_LINE_ART: RunCanvasCommand(window, ApplyLineArtCurve, "line converted."); break;
    case IDM_CLEAR: RunCanvasCommand(window, ClearCanvas, nullptr); break;
    case IDM_PASTE: RunPasteCommand(window); break;
    case IDM_BOX: ArmRectangle(window, RectangleBox); break;
    case IDM_BOXFILL: ArmRectangle(window, RectangleBoxfill); break;
    case IDM_RANGE_COPY: ArmRectangle(window, RectangleCopy); break;
    case IDM_CANCEL: DisarmRectangle(window); break;
    default: break;
  }
}

// Tab and the right button give up an armed rectangle before the menu opens.
void OpenPopupMenu(HWND window) {
  DisarmRectangle(window);
  POINT cursor;
  GetCursorPos(&cursor);
  BeginModal();
  TrackPopupMenu(g_window.popup, 0, cursor.x, cursor.y, 0, window, nullptr);
  EndModal();
}

void HandleDroppedFiles(HWND window, HDROP drop) { RunDropCommand(window, drop); }

bool RouteWindowsInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  InputPackets input;
  bool read = false;
  bool mouse = false;
  switch (message) {
    case WM_POINTERDOWN:
    case WM_POINTERUPDATE:
    case WM_POINTERUP:
    case WM_POINTERLEAVE: read = ReadPointerInput(window, message, wParam, &input); break;
    case WM_CAPTURECHANGED: read = ReadCaptureLoss(window, lParam, &input); break;
    default:
      read = ReadMouseInput(window, message, wParam, lParam, &input);
      mouse = true;
      break;
  }
  if (!read) return false;
  for (int i = 0; i < input.count; ++i) {
    PenPacket packet;
    MakeInputPacket(input, i, &packet);
    RoutePenEvent(window, packet);
  }
  if (mouse) FollowMouseButtons(window);  // the system holds a pointer by itself
  return true;
}
