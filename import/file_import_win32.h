// Image files dropped on the main window replace the canvas: decoded by an
// image-input plug-in library, or read by the program for .bmp and .rle.
#pragma once

#include <windows.h>

#include <cstdint>

enum ImportResult : uint8_t {
  ImportLoaded,     // the canvas holds the picture
  ImportNoPlugin,   // no library of the wanted name could be loaded
  ImportNotLoaded,  // any other failure: the canvas is as it was
};

// Replaces the canvas by the picture in the file at path. A plug-in is loaded
// by its bare name, so the search order set at start-up decides where it is
// found, and it is unloaded before this returns. Shows its own boxes (too
// many colours, a size no canvas can take), with no owner.
ImportResult LoadDroppedImage(HWND window, const char* path);

// WM_DROPFILES: the first dropped file, then the refit, the repaint and the
// outcome in the caption. The drop handle is released here.
void RunDropCommand(HWND window, HDROP drop);
