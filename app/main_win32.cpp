// Dravo's entry: start-up, the message loop and teardown.
#include <windows.h>

#include "app/settings_win32.h"
#include "app/window_win32.h"
#include "canvas/canvas_win32.h"
#include "canvas/history_win32.h"
#include "export/png_encoder.h"
#include "export/recovery_win32.h"
#include "export/snapshot_win32.h"
#include "import/clipboard_win32.h"
#include "tablet/tablet_win32.h"
#include "tablet/windows_input_win32.h"

// Posted messages come before input, and a fast pen posts one a
// millisecond: after each packet, keys and mouse input that wait are
// handled first, so that they never wait for the pen to stop.
static void DispatchWaitingInput() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The exit code is 0 on every path; the command line and the requested show
// state are not used.
static int RunDravo(HINSTANCE instance) {
  ConfineLibrarySearch();
  if (!RegisterMainWindowClass(instance)) return 0;
  PressureOn = ReadPressureSetting();  // the context opens with it
  HWND window = CreateMainWindow(instance);
  if (window == nullptr) return 0;
  if (!CreateCanvas()) return 0;
  ShowInputAtStart(window);
  CreatePens();
  BuildCrcTable();
  // Without the thread, Ctrl+S saves on this one.
  StartSaveWorker(window, WriteSaveJob);
  // After the worker: a recovered picture is written on it from then on.
  StartRecoveryFile(window);

  MSG msg = {};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    if (msg.message == WT_PACKET) DispatchWaitingInput();
  }
  EndRecoveryFile(window);  // done already at WM_CLOSE; again for any other way out
  StopSaveWorker();  // every snapshot asked for is written before the end
  StopClipboardOwner();  // after the worker: its last copy stays on the clipboard
  ReleaseRecoveryLock();
  DeletePens();
  FreeHistory();
  DestroyCanvas();
  return 0;  // WM_QUIT carries 0; nothing else may end the program otherwise
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) { return RunDravo(instance); }
