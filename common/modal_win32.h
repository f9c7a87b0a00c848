// The program's modal loops: the popup menu, the size dialog and the
// message boxes. While one runs, tablet packets keep arriving through the
// window procedure; the pen must not draw with them (the menu item or the
// button that the pen taps lies over the canvas).
#pragma once

#include <windows.h>

// Posted to the main window when the last modal loop has ended. Posted
// messages keep their order, so every packet message ahead of it was posted
// while a loop ran, the press that closed a menu among them.
constexpr UINT kModalEndedMessage = WM_APP;

struct ModalState {
  HWND window;       // the main window, which gets kModalEndedMessage
  int depth;         // modal loops running, nested ones included
  int ends_pending;  // kModalEndedMessage posted and not yet handled
};

extern ModalState g_modal;

// Around every modal loop of the program.
void BeginModal();
void EndModal();
// kModalEndedMessage arrived.
void ReceiveModalEnded();
// Whether the packet being handled was posted while a modal loop ran.
bool InModalLoop();

// MessageBoxW with the program's code page 932 texts, as a modal loop.
int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type);
