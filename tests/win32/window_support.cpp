#include "window_support.h"

#include "app/window_win32.h"
#include "canvas/canvas_win32.h"
#include "canvas/history_win32.h"

static const char kTestClass[] = "DravoTestWindow";

// The main window's size limits, nothing else of its behaviour.
static LRESULT CALLBACK FramedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_GETMINMAXINFO) return MainWindowProc(window, message, wParam, lParam);
  return DefWindowProcA(window, message, wParam, lParam);
}

HWND CreateFramedWindow() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = FramedWindowProc;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    window_class.lpszClassName = kTestClass;
    registered = RegisterClassA(&window_class) != 0;
  }
  HWND window = CreateWindowExA(0, kTestClass, "test",
                                WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 0, 0,
                                256, 256, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  PumpMessages();
  return window;
}

void ResetCanvas() {
  FreeHistory();
  if (g_canvas.surface != nullptr) DestroyCanvas();
  CreateCanvas();
}

std::string CaptionOf(HWND window) {
  char text[512] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

void PumpMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}
