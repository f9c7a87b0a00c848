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
// found, asked for the picture on this thread and unloaded before this
// returns; reading a .bmp or .rle file, checking and reducing the picture
// are the save worker's picture job. ImportLoaded once that job is queued:
// its finish puts the picture in place, shows the boxes (too many colours,
// a size no canvas can take; no owner), refits the View and says "loaded."
// or "not loaded.". The other results come with nothing shown yet.
ImportResult LoadDroppedImage(HWND window, const char* path);

// WM_DROPFILES: the first dropped file, then the refit, the repaint and the
// outcome in the caption. The drop handle is released here.
void RunDropCommand(HWND window, HDROP drop);
