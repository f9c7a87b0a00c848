/*
 * Creates the main window and hands its messages to the code that deals with them.
 * RegisterMainWindowClass must come before CreateMainWindow, and CreateWindowExW already runs
 * MainWindowProc, so HandleCreate works before the frame is measured and before the canvas is
 * made. The instance, the screen, frame and client sizes and the popup menu are left in g_window
 * for other code to read. A message that no handler takes goes on to DefWindowProcW.
 */
#include "app/window_win32.h"

#include "app/rectangle_win32.h"
#include "app/routing_win32.h"
#include "canvas/canvas_win32.h"
#include "common/modal_win32.h"
#include "common/status.h"
#include "common/texts.h"
#include "common/texts_win32.h"
#include "common/view_win32.h"
#include "export/recovery_win32.h"
#include "export/snapshot_win32.h"
#include "import/clipboard_win32.h"
#include "import/picture_win32.h"
#include "res/resource.h"
#include "tablet/tablet_win32.h"
#include "tablet/windows_input_win32.h"

const char kWindowClassName[] = "QuorelWClass";
// The window is a Unicode window: its caption is UTF-16, converted from the
// program's code page 932 texts, whatever code page the system has.
static const wchar_t kWideWindowClassName[] = L"QuorelWClass";

bool RegisterMainWindowClass(HINSTANCE instance) {
  WNDCLASSW window_class = {};
  window_class.style = 0;
  window_class.lpfnWndProc = MainWindowProc;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(instance, L"" kIconName);
  window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  window_class.lpszClassName = kWideWindowClassName;
  return RegisterClassW(&window_class) != 0;
}

HWND CreateMainWindow(HINSTANCE instance) {
  // Both steps come before CreateWindowExW because HandleCreate runs inside it: it loads the menu
  // from this instance, and opens a tablet context only if Windows' own input is not already on.
  g_window.instance = instance;
  if (!CheckTabletServices()) TakeWindowsInput();

  wchar_t caption[kWideTextChars];
  WidenText(kProgramCaption, caption);
  HWND window = CreateWindowExW(0, kWideWindowClassName, caption,
                                WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 0, 0,
                                256, 256, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return nullptr;

  HDC dc = GetDC(window);
  g_window.screen_width = static_cast<uint16_t>(GetDeviceCaps(dc, HORZRES));
  g_window.screen_height = static_cast<uint16_t>(GetDeviceCaps(dc, VERTRES));
  ReleaseDC(window, dc);

  RECT outer, inner;
  GetWindowRect(window, &outer);
  GetClientRect(window, &inner);
  // The frame is the outer size less the client size, both sides together: an outer width of 256
  // with a client width of 240 gives 16. Adding it to the canvas size below makes the client area
  // exactly the canvas.
  g_window.frame_width =
      static_cast<uint16_t>((outer.right - outer.left) - (inner.right - inner.left));
  g_window.frame_height =
      static_cast<uint16_t>((outer.bottom - outer.top) - (inner.bottom - inner.top));

  // Docked at the top right; a window wider than the screen starts at a
  // negative x, a taller one runs off the bottom.
  const int32_t width = static_cast<int32_t>(kStartCanvasWidth) + g_window.frame_width;
  const int32_t height = static_cast<int32_t>(kStartCanvasHeight) + g_window.frame_height;
  MoveWindow(window, g_window.screen_width - width, 0, width, height, TRUE);

  ShowWindow(window, SW_SHOWNORMAL);
  // Paints at once, while there is no canvas yet: CopyViewToWindow then copies nothing and the
  // white class brush shows.
  UpdateWindow(window);
  return window;
}

static LRESULT HandleCreate(HWND window) {
  g_modal.window = window;
  // A context that does not open is reported and Windows' own input takes over. The window is made
  // either way, since a return of 0 lets the creation go on.
  if (!g_windows_input.on && !OpenTabletContext(window)) {
    ShowMessageBox(nullptr, kTextTabletInitFailed, "WinTab", MB_ICONERROR);
    TakeWindowsInput();
  }
  g_window.menu = LoadMenuW(g_window.instance, L"" kMenuName);
  g_window.popup = GetSubMenu(g_window.menu, 0);
  DragAcceptFiles(window, TRUE);
  return 0;
}

static LRESULT HandleDestroy() {
  CloseTabletContext();
  // Makes GetMessageW return 0, which ends the message loop in RunDravo and starts the teardown
  // there.
  PostQuitMessage(0);
  return 0;
}

static LRESULT HandleSize(HWND window) {
  GetClientRect(window, &g_window.client);
  // TRUE erases the background too: the paint copies only the View, so a client area larger than
  // that would keep old pixels around it.
  InvalidateRect(window, nullptr, TRUE);
  return 0;
}

static LRESULT HandlePaint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  // The picture goes first, as it covers whatever band was there; the band is then inverted on
  // top, within the same clipping.
  CopyViewToWindow(dc, true);
  ShowRubberBandAfterPaint(dc);
  EndPaint(window, &paint);
  return 0;
}

// The system keeps a window within the screen plus its frame unless told
// otherwise; the window must be able to hold the whole canvas, however small
// the screen, so that its right edge stays on the screen's right edge.
static LRESULT HandleGetMinMaxInfo(HWND window, WPARAM wParam, LPARAM lParam) {
  // The default handling fills in the system's limits first; after it the maximum track size is
  // only ever raised.
  LRESULT result = DefWindowProcW(window, WM_GETMINMAXINFO, wParam, lParam);
  MINMAXINFO* info = reinterpret_cast<MINMAXINFO*>(lParam);
  RECT outer, inner;
  GetWindowRect(window, &outer);
  GetClientRect(window, &inner);
  const LONG frame_width = (outer.right - outer.left) - (inner.right - inner.left);
  const LONG frame_height = (outer.bottom - outer.top) - (inner.bottom - inner.top);
  // This message also comes while the window is being created, before the canvas; the start size
  // counts as long as the canvas has none.
  const LONG need_width =
      g_canvas.width > 0 ? g_canvas.width : static_cast<LONG>(kStartCanvasWidth);
  const LONG need_height =
      g_canvas.height > 0 ? g_canvas.height : static_cast<LONG>(kStartCanvasHeight);
  // With a canvas 3000 wide and a frame of 16, a limit of 1936 is raised to 3016, while one of
  // 4000 stays.
  if (info->ptMaxTrackSize.x < need_width + frame_width)
    info->ptMaxTrackSize.x = need_width + frame_width;
  if (info->ptMaxTrackSize.y < need_height + frame_height)
    info->ptMaxTrackSize.y = need_height + frame_height;
  return result;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: return HandleCreate(window);
    case WM_DESTROY: return HandleDestroy();
    case WM_SIZE: return HandleSize(window);
    case WM_ACTIVATE: ActivateTabletContext(window, wParam); return 0;
    case WM_PAINT: return HandlePaint(window);
    case WM_NCPAINT:
      // Returning 0 here leaves the frame undrawn; at other times the default handling draws it.
      if (FitViewRunning()) return 0;
      break;
    case WM_GETMINMAXINFO: return HandleGetMinMaxInfo(window, wParam, lParam);
    // Must go on to DefWindowProcW, which sends WM_SIZE from this message; without it HandleSize
    // would not learn the new client size.
    case WM_WINDOWPOSCHANGED: NoteWindowMoved(window); break;
    case WM_ENTERSIZEMOVE: ReleaseFittedPlace(); break;
    case kRefitMessage: RestoreFittedPlace(window); return 0;
    case kSaveDoneMessage: ShowFinishedSaves(window); return 0;
    case kPictureDoneMessage: FinishPictureJobs(window); return 0;
    case kClipboardDoneMessage: FinishClipboardCopies(window); return 0;
    case kRecoveryWrittenMessage: FinishRecoveryWrite(window, wParam != 0); return 0;
    case WM_TIMER:
      if (wParam != kRecoveryTimer) break;
      RunRecoveryTimer(window);
      return 0;
    // Alt+F4 comes as WM_CLOSE too. The file is written (or removed) before
    // the window goes.
    case WM_CLOSE: EndRecoveryFile(window); break;
    // Log-off or shut-down: the process may be ended once this returns.
    case WM_ENDSESSION:
      // FALSE means that the session goes on after all, so the recovery file is then left as it
      // is.
      if (wParam != FALSE) EndRecoveryFile(window);
      return 0;
    case WM_KEYDOWN:
      if (HandleKeyDown(window, wParam, lParam)) return 0;
      break;
    case WM_KEYUP:
      if (HandleKeyUp(window, wParam)) return 0;
      break;
    case WM_COMMAND:
      // A control's notification carries its window in lParam; a menu choice has 0 there.
      if (lParam != 0) break;
      HandleMenuCommand(window, LOWORD(wParam));
      return 0;
    case WM_HSCROLL: HandleScroll(window, ScrollHorizontal, wParam); return 0;
    case WM_VSCROLL: HandleScroll(window, ScrollVertical, wParam); return 0;
    // The right button is not among the mouse messages routed below, so it opens the menu
    // whichever input the pen uses.
    case WM_RBUTTONUP: OpenPopupMenu(window); return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_CAPTURECHANGED:
    case WM_POINTERDOWN:
    case WM_POINTERUPDATE:
    case WM_POINTERUP:
    case WM_POINTERLEAVE:
      // What is not the pen's must reach DefWindowProcW, which among other things turns unhandled
      // pointer messages into mouse messages.
      if (RouteWindowsInput(window, message, wParam, lParam)) return 0;
      break;
    case WM_DROPFILES: HandleDroppedFiles(window, reinterpret_cast<HDROP>(wParam)); return 0;
    case WT_PACKET: RoutePenPacket(window, wParam, lParam); return 0;
    case kModalEndedMessage: ReceiveModalEnded(); return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
