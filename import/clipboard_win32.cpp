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

// The bytes of the clipboard data of `format`, copied into pages of their
// own so that the clipboard is held briefly; null when there is none or no
// memory for the copy (*size 0 then tells which).
static uint8_t* CopyClipboardData(UINT format, size_t* size) {
  *size = 0;
  HANDLE data = format != 0 ? GetClipboardData(format) : nullptr;
  const uint8_t* block = data != nullptr ? static_cast<const uint8_t*>(GlobalLock(data)) : nullptr;
  if (block == nullptr) return nullptr;
  *size = GlobalSize(data);
  uint8_t* copy = AllocatePages(*size);
  if (copy != nullptr) CopyOnCores(copy, block, *size);
  GlobalUnlock(data);
  return copy;
}

// A checked CF_DIB block in the work, rows after the header.
static DibVerdict DecodePackedDib(PictureWork* work) {
  DibLayout layout;
  const DibVerdict verdict = ReadDibHeader(work->bytes, work->byte_count, &layout);
  if (verdict != DibUsable) return verdict;
  DrawPictureRows(layout, work->bytes + layout.header_bytes, work->byte_count - layout.header_bytes,
                  layout.width, work);
  return DibUsable;
}

// A PNG file in the work.
static DibVerdict DecodePngFile(PictureWork* work) {
  PngPicture picture;
  DibLayout layout;
  const DibVerdict verdict = DecodePngPicture(work->bytes, work->byte_count, &picture, &layout);
  if (verdict != DibUsable) return verdict;
  DrawPictureRows(layout, picture.pixels, picture.pixel_bytes, layout.width, work);
  ReleasePngPicture(&picture);
  return DibUsable;
}

// What the open clipboard holds for the paste, copied into the work: its
// CF_DIB block when the header and the size of the rows can be used, else
// its PNG file. Returns the CF_DIB's result, or PasteSurfaceFailed when the
// copy found no memory; work->bytes is null when there is nothing to decode.
static PasteResult CopyClipboardPicture(PictureWork* work, bool* png) {
  PasteResult dib = PasteNoDib;
  HANDLE data = GetClipboardData(CF_DIB);
  const uint8_t* block = data != nullptr ? static_cast<const uint8_t*>(GlobalLock(data)) : nullptr;
  if (block != nullptr) {
    const size_t size = GlobalSize(data);
    DibLayout layout;
    DibVerdict verdict = ReadDibHeader(block, size, &layout);
    if (verdict == DibUsable) verdict = CheckDibRows(layout, size - layout.header_bytes);
    dib = PasteResultOf(verdict);
    GlobalUnlock(data);
  }
  *png = dib == PasteNoDib || dib == PasteTooManyColours;
  // No usable CF_DIB: a PNG picture, as X11 programs offer one through Wine.
  const UINT format = dib == PasteLoaded ? CF_DIB : *png ? PngClipboardFormat() : 0;
  size_t size = 0;
  if (format != 0) work->bytes = CopyClipboardData(format, &size);
  work->byte_count = size;
  if (work->bytes == nullptr && (dib == PasteLoaded || size != 0)) return PasteSurfaceFailed;
  return dib;
}

// On the worker (or, with none, on the UI thread): the clipboard's picture.
// The clipboard is read here, not when the command came: reading a large
// block from another program takes long under Wine. Its outcome goes into
// work->earlier; DibUsable once its checks have passed, drawn or not.
static DibVerdict DecodeClipboard(PictureWork* work) {
  // Opened for the window, as the command would: with no window, Wine lets
  // two threads of one program hold it at once.
  if (!OpenClipboard(work->window)) {
    work->earlier = PasteCannotOpen;
    return DibUnusable;
  }
  bool png = false;
  const PasteResult dib = CopyClipboardPicture(work, &png);
  CloseClipboard();
  PasteResult result = dib;
  if (work->bytes != nullptr) {
    const DibVerdict verdict = png ? DecodePngFile(work) : DecodePackedDib(work);
    result = verdict == DibUsable ? PasteLoaded : PasteResultOf(verdict);
    // A refused CF_DIB keeps its own message unless the PNG says more.
    if (png && result == PasteNoDib) result = dib;
  }
  work->earlier = result;
  return result == PasteLoaded ? DibUsable : DibUnusable;
}

static void FinishPaste(HWND window, const PictureWork* work, bool placed) {
  PasteResult result = static_cast<PasteResult>(work->earlier);
  if (result == PasteLoaded && !placed) result = PasteSurfaceFailed;
  if (result != PasteLoaded) {
    ShowPasteResult(window, result);
    return;
  }
  FitView(window);
  InvalidateRect(window, nullptr, FALSE);
  ShowStatus(window, "loaded from clipboard.");
}

PasteResult PasteFromClipboard(HWND window) {
  PictureWork* work = MakePictureWork();
  if (work == nullptr) {
    ShowPasteResult(window, PasteSurfaceFailed);
    return PasteSurfaceFailed;
  }
  work->window = window;
  work->decode = DecodeClipboard;
  work->finish = FinishPaste;
  QueuePictureJob(window, work);
  return PasteLoaded;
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
  PasteFromClipboard(window);
}
