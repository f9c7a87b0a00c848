#include "import/clipboard_win32.h"

#include <cstring>

#include "canvas/canvas_win32.h"
#include "canvas/history_win32.h"
#include "canvas/pixel_ops.h"
#include "common/modal_win32.h"
#include "common/status.h"
#include "common/status_win32.h"
#include "common/texts.h"
#include "common/texts_win32.h"
#include "common/view_win32.h"
#include "export/snapshot_win32.h"
#include "import/packed_dib.h"
#include "import/picture_win32.h"
#include "import/png_picture.h"

static const struct {
  PasteResult result;
  const char* text;
} kPasteMessages[] = {
    {PasteCannotOpen, kTextClipboardCannotOpen},
    {PasteSurfaceFailed, kTextDibSectionFailed},
    {PasteTooManyColours, kTextTooManyColours},
    {PasteNoDib, kTextClipboardNoDib},
};

static void ShowPasteResult(HWND window, PasteResult result) {
  for (const auto& message : kPasteMessages) {
    if (message.result == result) ShowMessageBox(window, message.text, kTextErrorCaption, MB_OK);
  }
}

// Rows in the canvas's layout (bottom-up, padded to 4 bytes) with the
// canvas's palette, as the snapshot encoder writes them, in a global block
// of the file's exact size; null when it cannot be made (the copy then
// offers CF_DIB alone).
static HGLOBAL MakePngBlock(const uint8_t* rows, uint32_t width, uint32_t height) {
  EncodedPng png;
  if (!EncodeCanvasRows(rows, width, height, &png)) return nullptr;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, png.length);
  uint8_t* at = block != nullptr ? static_cast<uint8_t*>(GlobalLock(block)) : nullptr;
  if (at != nullptr) {
    CopyEncodedPng(png, at);
    GlobalUnlock(block);
  } else if (block != nullptr) {
    GlobalFree(block);
    block = nullptr;
  }
  ReleaseEncodedPng(&png);
  return block;
}

UINT PngClipboardFormat() { return RegisterClipboardFormatA("PNG"); }

bool CopyToClipboard(HWND window) {
  return CopyRectToClipboard(window, {0, 0, g_canvas.width, g_canvas.height});
}

// What a copy put on the clipboard.
enum CopyOutcome : uint8_t { CopyFailed, CopyBitmapOnly, CopyBitmapAndPng };

static CopyOutcome PutRectOnClipboard(HWND window, const CanvasRect& rect) {
  if (IsEmptyRect(rect)) return CopyFailed;
  const int32_t width = rect.right - rect.left;
  const int32_t height = rect.bottom - rect.top;
  const size_t pixel_bytes = PixelBytes(width, height);
  if (pixel_bytes == 0 || pixel_bytes > SIZE_MAX - sizeof(CanvasInfo)) return CopyFailed;
  HGLOBAL dib =
      GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE, sizeof(CanvasInfo) + pixel_bytes);
  if (dib == nullptr) return CopyFailed;
  uint8_t* bytes = static_cast<uint8_t*>(GlobalLock(dib));
  if (bytes == nullptr) {
    GlobalFree(dib);
    return CopyFailed;
  }
  // The canvas's own header and whole palette, with the rectangle's size.
  CanvasInfo info = g_canvas.info;
  info.header.biWidth = width;
  info.header.biHeight = height;
  std::memcpy(bytes, &info, sizeof(CanvasInfo));
  CopyRectRows(g_canvas.pixels, g_canvas.width, g_canvas.height, rect, bytes + sizeof(CanvasInfo));
  // Encoded from the rows just copied, before the clipboard is opened, so
  // that it is held briefly.
  HGLOBAL png = MakePngBlock(bytes + sizeof(CanvasInfo), width, height);
  GlobalUnlock(dib);
  const UINT png_format = PngClipboardFormat();

  if (!OpenClipboard(window)) {
    GlobalFree(dib);
    if (png != nullptr) GlobalFree(png);
    return CopyFailed;
  }
  if (!EmptyClipboard() || SetClipboardData(CF_DIB, dib) == nullptr) {
    CloseClipboard();
    GlobalFree(dib);  // the clipboard did not take it
    if (png != nullptr) GlobalFree(png);
    return CopyFailed;
  }
  // SetClipboardData owns the CF_DIB block now; the PNG block is a bonus
  // for programs that take PNG (X11 programs get it as image/png).
  const bool png_taken =
      png != nullptr && png_format != 0 && SetClipboardData(png_format, png) != nullptr;
  if (png != nullptr && !png_taken) GlobalFree(png);
  CloseClipboard();
  return png_taken ? CopyBitmapAndPng : CopyBitmapOnly;
}

bool CopyRectToClipboard(HWND window, const CanvasRect& rect) {
  return PutRectOnClipboard(window, rect) != CopyFailed;
}

static PasteResult PasteResultOf(DibVerdict verdict) {
  switch (verdict) {
    case DibTooManyColours: return PasteTooManyColours;
    case DibBadSize: return PasteSurfaceFailed;
    case DibNoMemory: return PasteSurfaceFailed;
    case DibUnusable: return PasteNoDib;  // nothing on the clipboard that can be used
    case DibUsable: break;
  }
  return PasteLoaded;
}

// The paste's wait cursor: its clock runs from the start of the paste.
static WaitCursor g_paste_wait;

static PasteResult PasteCheckedPicture(const DibLayout& layout, const uint8_t* rows,
                                       size_t row_bytes) {
  return DrawPictureIntoCanvas(layout, rows, row_bytes, layout.width, &g_paste_wait)
             ? PasteLoaded
             : PasteSurfaceFailed;
}

// The bitmap in a locked clipboard block of `size` bytes into the canvas.
static PasteResult LoadPackedDib(const uint8_t* block, size_t size) {
  DibLayout layout;
  DibVerdict verdict = ReadDibHeader(block, size, &layout);
  if (verdict == DibUsable) verdict = CheckDibRows(layout, size - layout.header_bytes);
  if (verdict != DibUsable) return PasteResultOf(verdict);
  return PasteCheckedPicture(layout, block + layout.header_bytes, size - layout.header_bytes);
}

// A PNG file in a locked clipboard block into the canvas.
static PasteResult LoadPngFile(const uint8_t* block, size_t size) {
  PngPicture picture;
  DibLayout layout;
  const DibVerdict verdict = DecodePngPicture(block, size, &picture, &layout);
  if (verdict != DibUsable) return PasteResultOf(verdict);
  const PasteResult result = PasteCheckedPicture(layout, picture.pixels, picture.pixel_bytes);
  ReleasePngPicture(&picture);
  return result;
}

// Locks the clipboard data of `format` and loads it; PasteNoDib when there
// is none.
static PasteResult LoadClipboardData(UINT format, PasteResult (*load)(const uint8_t*, size_t)) {
  HANDLE data = format != 0 ? GetClipboardData(format) : nullptr;
  const uint8_t* block = data != nullptr ? static_cast<const uint8_t*>(GlobalLock(data)) : nullptr;
  if (block == nullptr) return PasteNoDib;
  const PasteResult result = load(block, GlobalSize(data));
  GlobalUnlock(data);
  return result;
}

PasteResult PasteFromClipboard(HWND window) {
  PasteResult result = PasteCannotOpen;
  g_paste_wait = StartWaitCursor();
  if (OpenClipboard(window)) {
    result = LoadClipboardData(CF_DIB, LoadPackedDib);
    // No usable CF_DIB: a PNG picture, as X11 programs offer one through
    // Wine. A refused CF_DIB keeps its own message unless the PNG says more.
    if (result == PasteNoDib || result == PasteTooManyColours) {
      const PasteResult png = LoadClipboardData(PngClipboardFormat(), LoadPngFile);
      if (png != PasteNoDib) result = png;
    }
    CloseClipboard();
  }
  EndWaitCursor(&g_paste_wait);
  if (result != PasteLoaded) ShowPasteResult(window, result);
  return result;
}

void RunCopyCommand(HWND window) { RunRectCopyCommand(window, {0, 0, g_canvas.width, g_canvas.height}); }

void RunRectCopyCommand(HWND window, const CanvasRect& rect) {
  GdiFlush();
  switch (PutRectOnClipboard(window, rect)) {
    case CopyBitmapAndPng: ShowStatus(window, "clipped."); break;
    // The PNG could not be made (memory): the caption says what was copied.
    case CopyBitmapOnly: ShowStatus(window, "clipped, bitmap only."); break;
    case CopyFailed: ShowCaption(window, kClipFailedCaption); break;
  }
}

void RunPasteCommand(HWND window) {
  GdiFlush();
  if (PasteFromClipboard(window) != PasteLoaded) return;
  FitView(window);
  InvalidateRect(window, nullptr, FALSE);
  ShowStatus(window, "loaded from clipboard.");
}
