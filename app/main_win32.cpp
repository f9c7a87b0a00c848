// Dravo's entry: start-up, the message loop and teardown.
#include <windows.h>

#include "app/settings_win32.h"
#include "app/window_win32.h"
#include "canvas/canvas_win32.h"
#include "canvas/history_win32.h"
#include "export/png_encoder.h"
#include "tablet/tablet_win32.h"

// The exit code is 0 on every path; the command line and the requested show
// state are not used.
static int RunDravo(HINSTANCE instance) {
  ConfineLibrarySearch();
  if (!RegisterMainWindowClass(instance)) return 0;
  PressureOn = ReadPressureSetting();  // the context opens with it
  if (CreateMainWindow(instance) == nullptr) return 0;
  if (!CreateCanvas()) return 0;
  CreatePens();
  BuildCrcTable();

  MSG msg = {};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  DeletePens();
  FreeHistory();
  DestroyCanvas();
  return 0;  // WM_QUIT carries 0; nothing else may end the program otherwise
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) { return RunDravo(instance); }
