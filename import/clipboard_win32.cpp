#include "import/clipboard_win32.h"

#include <cstring>

#include "canvas/canvas_win32.h"
#include "canvas/history_win32.h"
#include "canvas/pixel_ops.h"
#include "common/status.h"
#include "common/status_win32.h"
#include "common/texts.h"
#include "common/view_win32.h"
#include "import/packed_dib.h"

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
    if (message.result == result) MessageBoxA(window, message.text, kTextErrorCaption, MB_OK);
  }
}

bool CopyToClipboard(HWND window) {
  return CopyRectToClipboard(window, {0, 0, g_canvas.width, g_canvas.height});
}

bool CopyRectToClipboard(HWND window, const CanvasRect& rect) {
  if (IsEmptyRect(rect)) return false;
  const int32_t width = rect.right - rect.left;
  const int32_t height = rect.bottom - rect.top;
  const size_t pixel_bytes = PixelBytes(width, height);
  if (pixel_bytes == 0 || pixel_bytes > SIZE_MAX - sizeof(CanvasInfo)) return false;
  HGLOBAL block =
      GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE, sizeof(CanvasInfo) + pixel_bytes);
  if (block == nullptr) return false;
  uint8_t* bytes = static_cast<uint8_t*>(GlobalLock(block));
  if (bytes == nullptr) {
    GlobalFree(block);
    return false;
  }
  // The canvas's own header and whole palette, with the rectangle's size.
  CanvasInfo info = g_canvas.info;
  info.header.biWidth = width;
  info.header.biHeight = height;
  std::memcpy(bytes, &info, sizeof(CanvasInfo));
  CopyRectRows(g_canvas.pixels, g_canvas.width, g_canvas.height, rect,
               bytes + sizeof(CanvasInfo));
  GlobalUnlock(block);

  if (!OpenClipboard(window)) {
    GlobalFree(block);
    return false;
  }
  if (!EmptyClipboard() || SetClipboardData(CF_DIB, block) == nullptr) {
    CloseClipboard();
    GlobalFree(block);  // the clipboard did not take it
    return false;
  }
  CloseClipboard();  // SetClipboardData owns the block now
  return true;
}

// The bitmap in a locked clipboard block of `size` bytes into the canvas.
static PasteResult LoadPackedDib(const uint8_t* block, size_t size) {
  DibLayout layout;
  DibVerdict verdict = ReadDibHeader(block, size, &layout);
  if (verdict == DibUsable) verdict = CheckDibRows(layout, size - layout.header_bytes);
  switch (verdict) {
    case DibTooManyColours: return PasteTooManyColours;
    case DibBadSize: return PasteSurfaceFailed;
    case DibUnusable: return PasteNoDib;  // nothing on the clipboard that can be used
    case DibUsable: break;
  }
  RecordCanvasReplacement();
  if (!RecreateCanvas(layout.width, layout.height)) return PasteSurfaceFailed;
  CopyDibPalette(layout, CanvasPalette());
  CopyDibRows(layout, block + layout.header_bytes, size - layout.header_bytes, g_canvas.pixels,
              layout.width);
  return PasteLoaded;
}

PasteResult PasteFromClipboard(HWND window) {
  PasteResult result = PasteCannotOpen;
  if (OpenClipboard(window)) {
    result = PasteNoDib;
    HANDLE data = GetClipboardData(CF_DIB);
    const uint8_t* block =
        data != nullptr ? static_cast<const uint8_t*>(GlobalLock(data)) : nullptr;
    if (block != nullptr) {
      result = LoadPackedDib(block, GlobalSize(data));
      GlobalUnlock(data);
    }
    CloseClipboard();
  }
  if (result != PasteLoaded) ShowPasteResult(window, result);
  return result;
}

void RunCopyCommand(HWND window) { RunRectCopyCommand(window, {0, 0, g_canvas.width, g_canvas.height}); }

void RunRectCopyCommand(HWND window, const CanvasRect& rect) {
  GdiFlush();
  if (CopyRectToClipboard(window, rect)) {
    ShowStatus(window, "clipped.");
  } else {
    SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(kClipFailedCaption));
  }
}

void RunPasteCommand(HWND window) {
  GdiFlush();
  if (PasteFromClipboard(window) != PasteLoaded) return;
  FitView(window);
  InvalidateRect(window, nullptr, FALSE);
  ShowStatus(window, "loaded from clipboard.");
}
