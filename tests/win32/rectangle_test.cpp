// Box, Boxfill and range copy: armed from the menu, dragged with packets
// routed through the main window procedure, on a scrolled canvas.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/routing_win32.h"
#include "app/window_win32.h"
#include "canvas/canvas_win32.h"
#include "common/view_win32.h"
#include "export/png_encoder.h"
#include "res/resource.h"
#include "tablet/tablet_win32.h"
#include "tablet_support.h"
#include "window_support.h"

namespace {

constexpr int kHorizontal = 48;  // the View's offsets
constexpr int kVertical = 96;
constexpr uint8_t kPaper = 7;    // a black entry that no pen writes

std::string Caption(const char* message) {
  std::string caption = "Dravo v0.15: 2000x1500 \x81\xa3" + std::to_string(PenWidth) + " \x81\xa0" +
                        std::to_string(EraserWidth);
  return message != nullptr ? caption + "  " + message : caption;
}

uint8_t At(int32_t x, int32_t y) {
  GdiFlush();
  return g_canvas.pixels[PixelOffset(g_canvas.width, g_canvas.height, x, y)];
}

void SetShift(bool held) {
  BYTE keys[256];
  GetKeyboardState(keys);
  keys[VK_SHIFT] = held ? 0x80 : 0;
  SetKeyboardState(keys);
}

class Rectangle : public testing::Test {
 protected:
  void SetUp() override {
    window_ = StartPacketWindow();
    ASSERT_TRUE(RecreateCanvas(2000, 1500));
    Paper();
    g_view.width = static_cast<uint16_t>(g_window.client.right);
    g_view.height = static_cast<uint16_t>(g_window.client.bottom);
    g_view.horizontal_offset = kHorizontal;
    g_view.vertical_offset = kVertical;
  }
  void TearDown() override {
    HandleMenuCommand(window_, IDM_CANCEL);
    SetShift(false);
    EndPacketWindow(window_);
  }
  void Paper() {
    GdiFlush();
    std::memset(g_canvas.pixels, kPaper, PixelBytes(g_canvas.width, g_canvas.height));
  }
  // Press at one client point, two moves, release at the other.
  void Drag(UINT button, POINT from, POINT to) {
    PacketAtClient(window_, Press(button), from.x, from.y);
    PacketAtClient(window_, 0, (from.x + to.x) / 2, from.y);
    PacketAtClient(window_, 0, to.x, to.y);
    PacketAtClient(window_, Release(button), to.x, to.y);
  }
  HWND window_ = nullptr;
};

// Every pixel in and around the rectangle: the outline `line` wide inside
// it, the inside, and the paper around it.
void ExpectRectangle(const CanvasRect& r, int32_t line, uint8_t edge, uint8_t inside) {
  for (int32_t y = std::max(0, r.top - 3); y < std::min(g_canvas.height, r.bottom + 3); ++y) {
    for (int32_t x = std::max(0, r.left - 3); x < std::min(g_canvas.width, r.right + 3); ++x) {
      const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      const int32_t from_edge =
          std::min(std::min(x - r.left, r.right - 1 - x), std::min(y - r.top, r.bottom - 1 - y));
      const uint8_t want = !in ? kPaper : from_edge < line ? edge : inside;
      ASSERT_EQ(At(x, y), want) << "at " << x << ", " << y;
    }
  }
}

TEST_F(Rectangle, BoxAndBoxfillDrawWithThePenOfTheButton) {
  const struct {
    const char* what;
    WORD command;
    UINT button;
    bool shift;
    int pen_steps;      // presses of the 1 key first
    int eraser_steps;   // presses of the 2 key first
    POINT from, to;     // client points
    int32_t line;       // outline width; 0 for a fill
    uint8_t colour;
  } cases[] = {
      {"box, thin pen", IDM_BOX, 0, false, 0, 0, {10, 20}, {50, 60}, 1, 1},
      {"box, thin pen at width 2", IDM_BOX, 0, false, 1, 0, {10, 20}, {50, 60}, 2, 0},
      {"box, eraser", IDM_BOX, 1, false, 0, 0, {5, 5}, {80, 70}, 16, 255},
      {"box, eraser at width 4", IDM_BOX, 1, false, 0, 1, {5, 5}, {80, 70}, 4, 255},
      {"box, line button", IDM_BOX, 2, false, 0, 0, {30, 40}, {31, 90}, 1, 0},
      {"box, eraser with Shift: the thin pen", IDM_BOX, 1, true, 0, 0, {10, 20}, {50, 60}, 1, 1},
      {"box, pen with Shift: the eraser", IDM_BOX, 0, true, 0, 0, {5, 5}, {80, 70}, 16, 255},
      {"box, line button with Shift", IDM_BOX, 2, true, 0, 0, {10, 20}, {50, 60}, 1, 0},
      {"box, one pixel", IDM_BOX, 0, false, 0, 0, {20, 20}, {20, 20}, 1, 1},
      {"boxfill, thin pen", IDM_BOXFILL, 0, false, 0, 0, {10, 20}, {50, 60}, 0, 1},
      {"boxfill, eraser", IDM_BOXFILL, 1, false, 0, 0, {50, 60}, {10, 20}, 0, 255},
      {"boxfill, line button", IDM_BOXFILL, 2, false, 0, 0, {50, 20}, {10, 60}, 0, 0},
      {"boxfill, pen with Shift", IDM_BOXFILL, 0, true, 0, 0, {10, 20}, {50, 60}, 0, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Paper();
    for (int i = 0; i < c.pen_steps; ++i) CyclePenWidth();
    for (int i = 0; i < c.eraser_steps; ++i) CycleEraserWidth();
    HandleMenuCommand(window_, c.command);
    EXPECT_EQ(CaptionOf(window_), Caption(c.command == IDM_BOX ? "Box: drag a rectangle."
                                                               : "Boxfill: drag a rectangle."));
    SetShift(c.shift);
    Drag(c.button, c.from, c.to);
    SetShift(false);
    EXPECT_EQ(CaptionOf(window_), Caption(nullptr));
    // Canvas coordinates: the client points plus the View's offsets.
    const CanvasRect rect = RectBetween(c.from.x + kHorizontal, c.from.y + kVertical,
                                        c.to.x + kHorizontal, c.to.y + kVertical, 2000, 1500);
    ExpectRectangle(rect, c.line == 0 ? 100000 : c.line, c.colour, c.line == 0 ? c.colour : kPaper);
    for (int i = 0; i < c.pen_steps; ++i) CyclePenWidth();
    while (EraserWidth != 16) CycleEraserWidth();
  }
}

TEST_F(Rectangle, TheRectangleIsClippedToTheCanvasAndArmsOnce) {
  HandleMenuCommand(window_, IDM_BOX);
  // A press outside the client area starts nothing.
  PacketAtClient(window_, Press(0), -2, 10);
  PacketAtClient(window_, Release(0), -2, 10);
  // Released at the screen's top left, off the window and, unscrolled, off
  // the canvas: the box runs to the canvas's corner.
  g_view.horizontal_offset = 0;
  g_view.vertical_offset = 0;
  POINT origin = {0, 0};
  ClientToScreen(window_, &origin);
  Drag(0, {20, 30}, {-origin.x, -origin.y});
  ExpectRectangle({0, 0, 21, 31}, 1, 1, kPaper);
  // Armed for one rectangle: the next drag is a stroke.
  Paper();
  Drag(0, {100, 100}, {140, 100});
  EXPECT_EQ(At(120, 100), 1) << "a stroke";
  EXPECT_EQ(At(120, 101), kPaper) << "one pixel wide, not a box";

  // A canvas smaller than the client area: released right of and below it.
  ASSERT_TRUE(RecreateCanvas(100, 80));
  Paper();
  HandleMenuCommand(window_, IDM_BOX);
  Drag(0, {30, 40}, {200, 150});
  ExpectRectangle({30, 40, 100, 80}, 1, 1, kPaper);
}

TEST_F(Rectangle, TheRubberBandIsInTheWindowOnlyAndEscapeDisarms) {
  HandleMenuCommand(window_, IDM_BOXFILL);
  PacketAtClient(window_, Press(0), 10, 20);
  PacketAtClient(window_, 0, 60, 70);
  HDC dc = GetDC(window_);
  GdiFlush();
  const COLORREF corner = GetPixel(dc, 10, 20);
  const COLORREF far_corner = GetPixel(dc, 60, 70);
  const COLORREF inside = GetPixel(dc, 35, 45);
  ReleaseDC(window_, dc);
  // The test window is white: the band inverts it to black.
  EXPECT_EQ(corner, RGB(0, 0, 0));
  EXPECT_EQ(far_corner, RGB(0, 0, 0));
  EXPECT_EQ(inside, RGB(255, 255, 255)) << "an outline only";
  EXPECT_EQ(At(10 + kHorizontal, 20 + kVertical), kPaper) << "never in the canvas";

  EXPECT_TRUE(HandleKeyDown(window_, VK_ESCAPE));
  EXPECT_EQ(CaptionOf(window_), Caption(nullptr));
  dc = GetDC(window_);
  EXPECT_EQ(GetPixel(dc, 10, 20), RGB(255, 255, 255)) << "the band is gone";
  ReleaseDC(window_, dc);
  PacketAtClient(window_, Release(0), 60, 70);
  for (int y = 15; y < 80; ++y)
    for (int x = 5; x < 70; ++x) ASSERT_EQ(At(x + kHorizontal, y + kVertical), kPaper);

  // Nothing armed: Escape goes to the default procedure, Cancel changes nothing.
  SetWindowTextA(window_, "unchanged");
  EXPECT_FALSE(HandleKeyDown(window_, VK_ESCAPE));
  HandleMenuCommand(window_, IDM_CANCEL);
  EXPECT_EQ(CaptionOf(window_), "unchanged");
  // Cancel disarms, as Escape does.
  HandleMenuCommand(window_, IDM_RANGE_COPY);
  EXPECT_EQ(CaptionOf(window_), Caption("copy: drag a rectangle."));
  HandleMenuCommand(window_, IDM_CANCEL);
  EXPECT_EQ(CaptionOf(window_), Caption(nullptr));
}

// A block of the clipboard in a format, copied out; empty when there is none.
// Another program (Wine's own clipboard thread among them) may hold the
// clipboard a while: OpenClipboard is tried again until a deadline that only
// a clipboard held for good reaches.
std::vector<uint8_t> ReadClipboard(UINT format) {
  const DWORD start = GetTickCount();
  while (!OpenClipboard(nullptr)) {
    if (GetTickCount() - start > 30000) {
      ADD_FAILURE() << "the clipboard stayed open elsewhere for 30 s";
      return {};
    }
    Sleep(10);
  }
  std::vector<uint8_t> block;
  HANDLE data = GetClipboardData(format);
  const uint8_t* bytes = data != nullptr ? static_cast<const uint8_t*>(GlobalLock(data)) : nullptr;
  if (bytes != nullptr) {
    block.assign(bytes, bytes + GlobalSize(data));
    GlobalUnlock(data);
  }
  CloseClipboard();
  return block;
}

uint32_t BigEndian(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
         static_cast<uint32_t>(at[2]) << 8 | at[3];
}

// A PNG file of 8-bit palette indices, decoded here as the format defines
// it: every chunk's CRC, the IDAT chunks joined and inflated by zlib, each
// row unfiltered by its own filter type.
struct IndexedPng {
  uint32_t width = 0, height = 0;
  uint8_t depth = 0, colour_type = 0, interlace = 0;
  std::vector<uint8_t> palette;  // RGB triples
  std::vector<uint8_t> rows;     // width x height indices, top row first
};

uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Why the file is not one, or "" with *out filled.
std::string DecodeIndexedPng(const std::vector<uint8_t>& file, IndexedPng* out) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) return "no signature";
  std::vector<uint8_t> compressed;
  size_t at = 8;
  bool ended = false;
  while (!ended) {
    if (file.size() - at < 12) return "cut short at " + std::to_string(at);
    const uint32_t length = BigEndian(&file[at]);
    if (length > file.size() - at - 12) return "chunk past the end at " + std::to_string(at);
    const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    const uint8_t* data = &file[at + 8];
    if (BigEndian(data + length) != crc32(0, &file[at + 4], length + 4)) return "bad CRC of " + type;
    if (type == "IHDR" && length == 13) {
      out->width = BigEndian(data);
      out->height = BigEndian(data + 4);
      out->depth = data[8];
      out->colour_type = data[9];
      out->interlace = data[12];
      if (data[10] != 0 || data[11] != 0) return "unknown compression or filter method";
    } else if (type == "PLTE") {
      out->palette.assign(data, data + length);
    } else if (type == "IDAT") {
      compressed.insert(compressed.end(), data, data + length);
    } else if (type == "IEND") {
      ended = true;
    }
    at += 12 + length;
  }
  if (at != file.size()) return "bytes after IEND";
  if (out->depth != 8 || out->colour_type != 3 || out->interlace != 0) return "not 8-bit indices";
  const size_t line = static_cast<size_t>(out->width) + 1;
  std::vector<uint8_t> filtered(line * out->height + 1);
  uLongf length = static_cast<uLongf>(filtered.size());
  if (uncompress(filtered.data(), &length, compressed.data(), static_cast<uLong>(compressed.size())) !=
          Z_OK ||
      length != line * out->height)
    return "IDAT does not inflate to the rows";
  out->rows.assign(static_cast<size_t>(out->width) * out->height, 0);
  for (uint32_t y = 0; y < out->height; ++y) {
    const uint8_t filter = filtered[y * line];
    const uint8_t* in = &filtered[y * line + 1];
    uint8_t* row = &out->rows[static_cast<size_t>(y) * out->width];
    const uint8_t* up = y > 0 ? row - out->width : nullptr;
    for (uint32_t x = 0; x < out->width; ++x) {
      const int a = x > 0 ? row[x - 1] : 0, b = up != nullptr ? up[x] : 0;
      const int c = x > 0 && up != nullptr ? up[x - 1] : 0;
      const int predictor[5] = {0, a, b, (a + b) / 2, Paeth(a, b, c)};
      if (filter > 4) return "unknown filter type in row " + std::to_string(y);
      row[x] = static_cast<uint8_t>(in[x] + predictor[filter]);
    }
  }
  return "";
}

class RectangleCopy : public Rectangle {
 protected:
  void SetUp() override {
    Rectangle::SetUp();
    BuildCrcTable();  // the copy's PNG, as at start-up
    for (int32_t y = 100; y < 130; ++y)
      for (int32_t x = 50; x < 70; ++x)
        g_canvas.pixels[PixelOffset(2000, 1500, x, y)] = static_cast<uint8_t>(x * 3 + y * 5);
    g_canvas.info.colours[9] = {1, 2, 3, 0};
    HandleMenuCommand(window_, IDM_RANGE_COPY);
    Drag(0, {13, 22}, {7, 10});  // canvas 55,106 to 61,118: 7 x 13
  }
};

TEST_F(RectangleCopy, PutsThePartOnTheClipboard) {
  EXPECT_EQ(CaptionOf(window_), Caption("clipped."));
  const std::vector<uint8_t> block = ReadClipboard(CF_DIB);
  const uint32_t stride = 8;
  ASSERT_EQ(block.size(), 1064u + stride * 13);
  BITMAPINFOHEADER header;
  std::memcpy(&header, block.data(), sizeof header);
  EXPECT_EQ(header.biSize, 40u);
  EXPECT_EQ(header.biWidth, 7);
  EXPECT_EQ(header.biHeight, 13);
  EXPECT_EQ(header.biBitCount, 8);
  EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
  EXPECT_EQ(header.biClrUsed, 256u);
  EXPECT_EQ(std::memcmp(block.data() + 40, g_canvas.info.colours, 1024), 0) << "the whole palette";
  for (uint32_t row = 0; row < 13; ++row) {
    for (uint32_t x = 0; x < 7; ++x) {
      ASSERT_EQ(block[1064 + row * stride + x], At(55 + x, 118 - row)) << "row " << row << " x " << x;
    }
  }
  EXPECT_EQ(At(60, 110), static_cast<uint8_t>(60 * 3 + 110 * 5)) << "the canvas is untouched";
}

// The "PNG" beside the CF_DIB holds the same part: 7 x 13 indices, top row
// first, with the whole palette.
TEST_F(RectangleCopy, OffersThePartAsPngToo) {
  const std::vector<uint8_t> file = ReadClipboard(RegisterClipboardFormatA("PNG"));
  ASSERT_FALSE(file.empty()) << "no PNG on the clipboard";
  IndexedPng png;
  const std::string problem = DecodeIndexedPng(file, &png);
  ASSERT_EQ(problem, "");
  EXPECT_EQ(png.width, 7u);
  EXPECT_EQ(png.height, 13u);
  ASSERT_EQ(png.palette.size(), 768u);
  for (int i = 0; i < 256; ++i) {
    const RGBQUAD& want = g_canvas.info.colours[i];
    const uint8_t* got = &png.palette[3 * i];
    ASSERT_TRUE(got[0] == want.rgbRed && got[1] == want.rgbGreen && got[2] == want.rgbBlue)
        << "palette entry " << i << ": got " << int(got[0]) << "," << int(got[1]) << ","
        << int(got[2]);
  }
  ASSERT_EQ(png.rows.size(), 7u * 13u);
  for (uint32_t y = 0; y < 13; ++y) {
    for (uint32_t x = 0; x < 7; ++x) {
      ASSERT_EQ(png.rows[y * 7 + x], static_cast<uint8_t>((55 + x) * 3 + (106 + y) * 5))
          << "row " << y << " x " << x;
    }
  }
}

}  // namespace
