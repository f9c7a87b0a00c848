// The canvas through the clipboard: out as a CF_DIB bitmap and a PNG file
// (the registered format "PNG"), in from CF_DIB or, when that is missing or
// cannot be used, from "PNG".
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/canvas_layout.h"

enum PasteResult : uint8_t {
  PasteCannotOpen = 0,
  PasteSurfaceFailed = 1,
  PasteTooManyColours = 2,
  PasteNoDib = 3,
  PasteLoaded = 255,
};

// The registered clipboard format "PNG".
UINT PngClipboardFormat();

// At once, on the calling thread: the whole canvas as one CF_DIB block
// owned by the clipboard, and beside it the canvas as a PNG file when that
// could be made; false when the CF_DIB block could not be made or handed
// over (nothing is left behind).
bool CopyToClipboard(HWND window);
// The same for a rectangle of the canvas (non-empty, on the canvas): its
// pixels in the same layout, 8 bits, the whole palette, rows padded to 4
// bytes, and the rectangle as a PNG file beside it.
bool CopyRectToClipboard(HWND window, const CanvasRect& rect);
// Replaces the canvas by the CF_DIB bitmap on the clipboard, or by its "PNG"
// picture when there is no usable CF_DIB, as a picture job of the save
// worker: the worker opens the clipboard, copies what it needs and closes
// it, then decodes; the job's finish puts the picture in place, refits the
// View and says "loaded from clipboard.", or shows the message box of what
// went wrong (owned by window, the canvas as it was). PasteLoaded once the
// job is queued (without a worker it has run and finished by then).
PasteResult PasteFromClipboard(HWND window);

// Ctrl+C: the whole canvas, as RunRectCopyCommand copies a rectangle.
void RunCopyCommand(HWND window);
// Range copy's end and Ctrl+C: the canvas is copied at the key, and the
// save worker makes the CF_DIB and PNG blocks and offers them on the
// clipboard (SaveJobClipboard): the formats are set without data, owned by
// a window of the clipboard's own thread, which hands a block over when its
// format is read and, at StopClipboardOwner, what was not read; once the
// job is back the caption says "clipped." (or "clipped, bitmap only."
// without the PNG), or shows the caption of a failed copy. A copy is
// offered only if no later copy was asked for meanwhile and no other
// program has set the clipboard since the key (then theirs stays and the
// copy counts as failed); one overtaken by a later copy shows nothing.
// Without a worker it all runs on the spot, and the blocks are set at once.
void RunRectCopyCommand(HWND window, const CanvasRect& rect);
// kClipboardDoneMessage: every finished copy, in turn.
void FinishClipboardCopies(HWND window);
// At the end, once the save worker has stopped: the blocks of the copy on
// offer that nobody read are handed to the clipboard, so that other
// programs still have them, and the clipboard's thread ends.
void StopClipboardOwner();
void RunPasteCommand(HWND window);
