// Image files dropped on the main window replace the canvas: decoded by an
// image-input plug-in library, or read by the program for .bmp and .rle.
#pragma once

#include <windows.h>

#include <cstdint>

// Replaces the canvas by the picture in the file at path, as a picture job
// of the save worker: there a .bmp or .rle file is read, or the plug-in for
// the file's extension is loaded by its bare name (the search order set at
// start-up decides where it is found), asked for the picture and unloaded,
// and the picture is checked and reduced. No plug-in is ever used on any
// other thread. The job's finish puts the picture in place, shows the boxes
// (too many colours, a size no canvas can take; no owner), refits the View
// and says "loaded.", "not loaded." or "no plug-in NAME". False, with
// nothing shown, when no job was queued (no decoder for the extension, no
// memory).
bool LoadDroppedImage(HWND window, const char* path);

// WM_DROPFILES: the first dropped file, then the refit, the repaint and the
// outcome in the caption. The drop handle is released here.
void RunDropCommand(HWND window, HDROP drop);
