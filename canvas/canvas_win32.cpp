#include "canvas/canvas_win32.h"

#include <cstring>

#include "canvas/history_win32.h"
#include "canvas/pixel_ops.h"
#include "common/modal_win32.h"
#include "common/texts.h"

uint8_t* g_work_area;
CreateDibSectionCall g_create_dib_section = CreateDIBSection;
CanvasWriteGuard g_canvas_write_guard;

void GuardCanvasRows(int32_t top, int32_t bottom) {
  if (top < 0) top = 0;
  if (bottom > g_canvas.height) bottom = g_canvas.height;
  if (g_canvas_write_guard != nullptr && top < bottom) g_canvas_write_guard(top, bottom);
}

void GuardAllCanvasRows() {
  if (g_canvas_write_guard != nullptr) g_canvas_write_guard(0, g_canvas.height);
}

static void SetCanvasSize(CanvasInfo* info, int32_t width, int32_t height) {
  info->header.biWidth = width;
  info->header.biHeight = height;
}

// A DIB section for `info`, selected into a memory DC of its own; null on
// failure, with nothing left behind.
static HBITMAP CreateSurface(const CanvasInfo& info, uint8_t** pixels, HDC* dc) {
  void* bits = nullptr;
  HBITMAP surface = g_create_dib_section(nullptr, reinterpret_cast<const BITMAPINFO*>(&info),
                                         DIB_RGB_COLORS, &bits, nullptr, 0);
  *pixels = nullptr;
  *dc = nullptr;
  if (surface == nullptr) return nullptr;
  HDC memory_dc = CreateCompatibleDC(nullptr);
  if (memory_dc == nullptr || SelectObject(memory_dc, surface) == nullptr) {
    if (memory_dc != nullptr) DeleteDC(memory_dc);
    DeleteObject(surface);
    return nullptr;
  }
  *pixels = static_cast<uint8_t*>(bits);
  *dc = memory_dc;
  return surface;
}

// The DC first: it releases the surface, which can then be deleted.
static void ReleaseSurface(HBITMAP surface, HDC dc) {
  if (dc != nullptr) DeleteDC(dc);
  if (surface != nullptr) DeleteObject(surface);
}

// The canvas's header: 8 bits, the whole colour table.
static void SetCanvasHeader(BITMAPINFOHEADER* header) {
  *header = {};
  header->biSize = sizeof(BITMAPINFOHEADER);
  header->biPlanes = 1;
  header->biBitCount = 8;
  header->biCompression = BI_RGB;
  header->biClrUsed = 256;
  header->biClrImportant = 16;
}

static bool IsCanvasSize(int32_t width, int32_t height) {
  return width >= 1 && height >= 1 && static_cast<uint32_t>(width) <= kMaxCanvasSide &&
         static_cast<uint32_t>(height) <= kMaxCanvasSide && PixelBytes(width, height) != 0;
}

bool CreateCanvas() {
  g_work_area =
      static_cast<uint8_t*>(VirtualAlloc(nullptr, kWorkAreaBytes, MEM_RESERVE, PAGE_READWRITE));

  SetCanvasHeader(&g_canvas.info.header);
  FillStartPalette(CanvasPalette());
  g_canvas.width = kStartCanvasWidth;
  g_canvas.height = kStartCanvasHeight;
  SetCanvasSize(&g_canvas.info, g_canvas.width, g_canvas.height);

  g_canvas.surface = CreateSurface(g_canvas.info, &g_canvas.pixels, &g_canvas.dc);
  std::memcpy(g_canvas.loaded_colours, g_canvas.info.colours, sizeof g_canvas.loaded_colours);
  if (g_canvas.surface == nullptr) {
    ShowMessageBox(nullptr, kTextDibSectionFailedStart, "status", MB_OK);
    return false;
  }
  GdiFlush();
  std::memset(g_canvas.pixels, 255, PixelBytes(g_canvas.width, g_canvas.height));
  return true;
}

// A surface for the canvas at a new size, with its DC, made before anything
// of the old one is given up; null for a size the program cannot hold.
static HBITMAP CreateResizedSurface(int32_t width, int32_t height, uint8_t** pixels, HDC* dc) {
  *pixels = nullptr;
  *dc = nullptr;
  if (!IsCanvasSize(width, height)) return nullptr;
  CanvasInfo info = g_canvas.info;
  SetCanvasSize(&info, width, height);
  return CreateSurface(info, pixels, dc);
}

// The new surface was made with the palette as it is now.
static void AdoptSurface(HBITMAP surface, uint8_t* pixels, HDC dc, int32_t width, int32_t height) {
  GuardAllCanvasRows();  // no copy may still read the surface that goes
  ReleaseSurface(g_canvas.surface, g_canvas.dc);
  g_canvas.surface = surface;
  g_canvas.pixels = pixels;
  g_canvas.dc = dc;
  std::memcpy(g_canvas.loaded_colours, g_canvas.info.colours, sizeof g_canvas.loaded_colours);
  g_canvas.width = width;
  g_canvas.height = height;
  SetCanvasSize(&g_canvas.info, width, height);
}

bool RecreateCanvas(int32_t width, int32_t height) {
  // The new surface first: on failure the old one, its size and info stay.
  uint8_t* pixels = nullptr;
  HDC dc = nullptr;
  HBITMAP surface = CreateResizedSurface(width, height, &pixels, &dc);
  if (surface == nullptr) return false;
  AdoptSurface(surface, pixels, dc, width, height);
  return true;
}

bool ReplaceCanvas(int32_t width, int32_t height) {
  uint8_t* pixels = nullptr;
  HDC dc = nullptr;
  HBITMAP surface = CreateResizedSurface(width, height, &pixels, &dc);
  if (surface == nullptr) return false;
  RecordCanvasReplacement();
  AdoptSurface(surface, pixels, dc, width, height);
  return true;
}

bool ResizeCanvas(int32_t width, int32_t height) {
  uint8_t* pixels = nullptr;
  HDC dc = nullptr;
  HBITMAP surface = CreateResizedSurface(width, height, &pixels, &dc);
  if (surface == nullptr) return false;
  // Recorded only once the new surface exists: a resize that fails is no step.
  RecordCanvasReplacement();
  GdiFlush();  // the old picture must be complete before it is copied
  ResizeRows(g_canvas.pixels, g_canvas.width, g_canvas.height, pixels, width, height,
             WhiteEntry(CanvasPalette()));
  AdoptSurface(surface, pixels, dc, width, height);
  return true;
}

bool MakeSurface(int32_t width, int32_t height, MadeSurface* surface) {
  *surface = {};
  if (!IsCanvasSize(width, height)) return false;
  CanvasInfo info = {};
  SetCanvasHeader(&info.header);
  SetCanvasSize(&info, width, height);
  void* bits = nullptr;
  // No DC yet: a DC belongs to the thread that adopts the surface.
  HBITMAP bitmap = g_create_dib_section(nullptr, reinterpret_cast<const BITMAPINFO*>(&info),
                                        DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) return false;
  surface->bitmap = bitmap;
  surface->pixels = static_cast<uint8_t*>(bits);
  surface->width = width;
  surface->height = height;
  return true;
}

void FreeMadeSurface(MadeSurface* surface) {
  if (surface->bitmap != nullptr) DeleteObject(surface->bitmap);
  *surface = {};
}

bool AdoptMadeSurface(MadeSurface* surface) {
  if (surface->bitmap == nullptr) return false;
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr || SelectObject(dc, surface->bitmap) == nullptr) {
    if (dc != nullptr) DeleteDC(dc);
    return false;
  }
  RecordCanvasReplacement();
  AdoptSurface(surface->bitmap, surface->pixels, dc, surface->width, surface->height);
  // The surface's own table is black: LoadCanvasColours sets the palette
  // into it before GDI uses it.
  std::memset(g_canvas.loaded_colours, 0, sizeof g_canvas.loaded_colours);
  *surface = {};
  return true;
}

void DestroyCanvas() {
  GuardAllCanvasRows();
  ReleaseSurface(g_canvas.surface, g_canvas.dc);
  g_canvas.surface = nullptr;
  g_canvas.dc = nullptr;
  g_canvas.pixels = nullptr;
  if (g_work_area != nullptr) VirtualFree(g_work_area, 0, MEM_RELEASE);
  g_work_area = nullptr;
}

uint8_t* CommitWorkArea(size_t bytes) {
  if (bytes == 0) return nullptr;
  if (g_work_area != nullptr && bytes <= kWorkAreaBytes) {
    return static_cast<uint8_t*>(VirtualAlloc(g_work_area, bytes, MEM_COMMIT, PAGE_READWRITE));
  }
  // Larger than the reservation: a range of its own for this save.
  return static_cast<uint8_t*>(
      VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void ReleaseWorkArea(uint8_t* area, size_t bytes) {
  if (area == nullptr) return;
  if (area == g_work_area) {
    VirtualFree(area, bytes, MEM_DECOMMIT);  // the reservation stays
  } else {
    VirtualFree(area, 0, MEM_RELEASE);
  }
}
