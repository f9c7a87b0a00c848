// The size dialog: changes the canvas size without scaling the picture.
#pragma once

#include <windows.h>

// Menu command 60900: the modal dialog; after a resize, the View refitted,
// the window repainted and "resized." in the caption.
void RunSizeDialog(HWND window);
// The dialog's procedure (tests run it in a dialog of their own). OK resizes
// the canvas and closes the dialog only when both fields hold a size and
// the canvas could be made.
INT_PTR CALLBACK SizeDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
