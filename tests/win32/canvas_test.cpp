// The canvas surface under the real GDI.
#include <gtest/gtest.h>

#include <cstring>

#include "canvas/canvas_win32.h"
#include "window_support.h"

namespace {

// Draws one pixel through GDI, as strokes do, and returns the offset of the
// byte it changed in the pixel memory.
long OffsetOfGdiPixel(int x, int y) {
  // The count takes in the padding bytes at the end of each row, so a write that strays into them
  // is found too.
  const size_t bytes = PixelBytes(g_canvas.width, g_canvas.height);
  // This wipes the picture, so callers check their pixels before they call. 255 is the background
  // that the scan below compares with.
  std::memset(g_canvas.pixels, 255, bytes);
  LoadCanvasColours();
  SetPixelV(g_canvas.dc, x, y, PALETTERGB(0x78, 0x78, 0x78));
  // GDI may hold drawing calls back in a batch; without the flush the scan could read the memory
  // before the pixel is in it.
  GdiFlush();
  for (size_t i = 0; i < bytes; ++i) {
    // The lowest changed offset wins. If the drawn colour mapped to entry 255, nothing would
    // differ and the result would be -1.
    if (g_canvas.pixels[i] != 255) return static_cast<long>(i);
  }
  return -1;
}

TEST(Canvas, StartsWhite600x704) {
  ResetCanvas();
  ASSERT_NE(g_canvas.surface, nullptr);
  EXPECT_EQ(g_canvas.width, 600);
  EXPECT_EQ(g_canvas.height, 704);
  EXPECT_EQ(g_canvas.info.header.biWidth, 600);
  EXPECT_EQ(g_canvas.info.header.biHeight, 704);
  // 600 is a multiple of 4, so rows have no padding and 600 x 704 = 422400 covers the whole
  // surface.
  for (size_t i = 0; i < 600u * 704u; ++i) ASSERT_EQ(g_canvas.pixels[i], 255) << "at " << i;
  EXPECT_EQ(g_canvas.info.colours[255].rgbRed, 0xFF);
  EXPECT_EQ(g_canvas.info.colours[1].rgbGreen, 0x78);
  EXPECT_NE(g_work_area, nullptr);
}

TEST(Canvas, RecreatedAt601x10HasStride604) {
  ResetCanvas();
  // RGBQUAD is in the order blue, green, red, so this marker reads back below as blue 1 and red 3.
  g_canvas.info.colours[7] = {1, 2, 3, 0};
  ASSERT_TRUE(RecreateCanvas(601, 10));
  EXPECT_EQ(g_canvas.width, 601);
  EXPECT_EQ(g_canvas.info.header.biWidth, 601);
  EXPECT_EQ(g_canvas.info.header.biHeight, 10);
  // Rows are padded to a multiple of 4 bytes: 601 becomes 604, and 604 x 10 = 6040.
  EXPECT_EQ(PixelBytes(601, 10), 6040u);
  // Rows lie bottom-up, so the top row is the last in memory, at 9 x 604 = 5436, and the bottom
  // row starts at 0.
  EXPECT_EQ(OffsetOfGdiPixel(0, 0), 5436) << "top-left pixel";
  EXPECT_EQ(OffsetOfGdiPixel(0, 9), 0) << "bottom-left pixel";
  EXPECT_EQ(OffsetOfGdiPixel(600, 9), 600) << "bottom-right pixel";
  EXPECT_EQ(g_canvas.info.colours[7].rgbBlue, 1) << "the palette is kept";
  EXPECT_EQ(g_canvas.info.colours[7].rgbRed, 3);
  EXPECT_EQ(g_canvas.info.colours[1].rgbGreen, 0x78);
}

TEST(Canvas, RefusedOrFailedRecreationLeavesItWhole) {
  ResetCanvas();
  ASSERT_TRUE(RecreateCanvas(33, 7));
  const size_t bytes = PixelBytes(33, 7);
  // 33 pixels take a 36-byte row, so there are 36 x 7 = 252 bytes. Each gets a value of its own,
  // padding included, and any moved byte shows.
  for (size_t i = 0; i < bytes; ++i) g_canvas.pixels[i] = static_cast<uint8_t>(i);
  // The copy holds the handles and the pixel pointer, not the pixels, so those are compared
  // separately below.
  const Canvas before = g_canvas;
  const struct {
    int32_t width, height;
  } sizes[] = {{0, 5}, {5, 0}, {-5, 5}, {5, -5}, {65536, 1}, {1, 65536},
               {65535, 65535},  // more than a 32-bit program can address
               {65535, 30000}}; // addressable, but no such block can be had
  // The canvas is not reset between sizes: damage done by one refusal would also show in the cases
  // after it.
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    EXPECT_FALSE(RecreateCanvas(size.width, size.height));
    EXPECT_EQ(std::memcmp(&before, &g_canvas, sizeof before), 0) << "canvas record changed";
    for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(g_canvas.pixels[i], static_cast<uint8_t>(i));
  }
  // Still a working surface.
  EXPECT_EQ(OffsetOfGdiPixel(0, 6), 0);
}

TEST(Canvas, KeepsOneDcWithItsSurfaceUntilEitherGoes) {
  ResetCanvas();
  const HBITMAP first = g_canvas.surface;
  const HDC first_dc = g_canvas.dc;
  EXPECT_EQ(GetCurrentObject(first_dc, OBJ_BITMAP), first);
  ASSERT_TRUE(RecreateCanvas(40, 30));
  // GetObjectType returns 0 for a handle that no longer names a GDI object.
  EXPECT_EQ(GetObjectType(first), 0u) << "the old surface was not released";
  EXPECT_EQ(GetObjectType(first_dc), 0u) << "the old DC was not released";
  EXPECT_EQ(GetCurrentObject(g_canvas.dc, OBJ_BITMAP), g_canvas.surface);
  const HBITMAP second = g_canvas.surface;
  const HDC second_dc = g_canvas.dc;
  DestroyCanvas();
  EXPECT_EQ(GetObjectType(second), 0u);
  EXPECT_EQ(GetObjectType(second_dc), 0u);
  // The canvas is a global shared by the tests, so a live one is put back after the destruction.
  ResetCanvas();
}

// A picture with no symmetry: the value of each pixel tells where it was.
uint8_t PatternAt(uint32_t x, uint32_t y) { return static_cast<uint8_t>((x * 7 + y * 13) % 250); }

// Only picture pixels are written, through PixelOffset; padding bytes keep whatever they held.
void FillPattern() {
  for (int32_t y = 0; y < g_canvas.height; ++y)
    for (int32_t x = 0; x < g_canvas.width; ++x)
      g_canvas.pixels[PixelOffset(g_canvas.width, g_canvas.height, x, y)] = PatternAt(x, y);
}

TEST(CanvasResize, KeepsThePictureAtTheTopLeftAndThePalette) {
  // A change of width changes the stride and a change of height moves the rows. In "grow", the
  // top-left pixel goes from offset 3 x 8 = 24 to 6 x 12 = 72.
  const struct {
    const char* what;
    int32_t old_width, old_height, new_width, new_height;
  } cases[] = {
      {"grow", 5, 4, 9, 7},
      {"shrink", 9, 7, 5, 4},
      {"wider and lower", 7, 3, 11, 2},
      {"narrower and taller", 11, 2, 3, 6},
      {"601 to 5", 601, 9, 5, 9},
      {"5 to 601", 5, 9, 601, 9},
      {"the same width, taller", 6, 2, 6, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetCanvas();
    ASSERT_TRUE(RecreateCanvas(c.old_width, c.old_height));
    // Every entry is a different colour, so a palette that was reordered or partly lost cannot
    // pass the comparison below.
    for (int i = 0; i < 256; ++i)
      g_canvas.info.colours[i] = {static_cast<BYTE>(i), static_cast<BYTE>(255 - i), 7, 0};
    FillPattern();
    const CanvasInfo palette_before = g_canvas.info;
    // A pixel drawn through GDI and not yet flushed must survive the resize.
    LoadCanvasColours();
    // The pattern has 7 at (1, 0), so a lost GDI pixel would show as 7 instead of 0.
    SetPixelV(g_canvas.dc, 1, 0, PALETTERGB(7, 255, 0));  // entry 0

    ASSERT_TRUE(ResizeCanvas(c.new_width, c.new_height));
    EXPECT_EQ(g_canvas.width, c.new_width);
    EXPECT_EQ(g_canvas.height, c.new_height);
    EXPECT_EQ(g_canvas.info.header.biWidth, c.new_width);
    EXPECT_EQ(g_canvas.info.header.biHeight, c.new_height);
    // Only the colours are compared, since the header's width and height are meant to change.
    EXPECT_EQ(std::memcmp(g_canvas.info.colours, palette_before.colours, sizeof palette_before.colours), 0)
        << "the palette is kept";
    for (int32_t y = 0; y < c.new_height; ++y) {
      for (int32_t x = 0; x < c.new_width; ++x) {
        // Pixels inside both the old and the new size are kept. From 7 x 3 to 11 x 2, columns 7 to
        // 10 are new and the old third row is gone.
        const bool old = x < c.old_width && y < c.old_height;
        // This palette has no white: new pixels take the entry nearest to it,
        // 127 (as near as 128, and lower).
        const uint8_t want = !old ? 127 : (x == 1 && y == 0) ? 0 : PatternAt(x, y);
        ASSERT_EQ(g_canvas.pixels[PixelOffset(c.new_width, c.new_height, x, y)], want)
            << "at " << x << ", " << y;
      }
    }
    // GDI and the program agree on the new layout.
    EXPECT_EQ(OffsetOfGdiPixel(c.new_width - 1, 0),
              static_cast<long>(PixelOffset(c.new_width, c.new_height, c.new_width - 1, 0)));
  }
}

TEST(CanvasResize, RefusedOrFailedResizeLeavesItWhole) {
  ResetCanvas();
  ASSERT_TRUE(RecreateCanvas(33, 7));
  FillPattern();
  const Canvas before = g_canvas;
  const size_t bytes = PixelBytes(33, 7);
  const struct {
    int32_t width, height;
  } sizes[] = {{0, 5}, {5, -1}, {65536, 1}, {65535, 65535}, {65535, 30000}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    EXPECT_FALSE(ResizeCanvas(size.width, size.height));
    EXPECT_EQ(std::memcmp(&before, &g_canvas, sizeof before), 0) << "canvas record changed";
    // Padding is left out here because FillPattern never set it.
    for (uint32_t y = 0; y < 7; ++y)
      for (uint32_t x = 0; x < 33; ++x)
        ASSERT_EQ(g_canvas.pixels[PixelOffset(33, 7, x, y)], PatternAt(x, y));
  }
  EXPECT_EQ(bytes, PixelBytes(g_canvas.width, g_canvas.height));
}

TEST(Canvas, WorkAreaHoldsMoreThanItsReservation) {
  ResetCanvas();
  uint8_t* small = CommitWorkArea(0x68000 + 0x40000);
  // A request of this size is expected at the start of the reserved area itself, not in a block
  // elsewhere.
  ASSERT_EQ(small, g_work_area);
  // Touching the last byte, offset 0xA7FFF, would fault if the pages had not been committed to the
  // end.
  small[0x68000 + 0x3FFFF] = 1;
  ReleaseWorkArea(small, 0x68000 + 0x40000);
  uint8_t* large = CommitWorkArea(3 * kWorkAreaBytes);
  // Only success is required here, not a particular address.
  ASSERT_NE(large, nullptr);
  large[3 * kWorkAreaBytes - 1] = 1;
  ReleaseWorkArea(large, 3 * kWorkAreaBytes);
  MEMORY_BASIC_INFORMATION info;
  // MEM_RESERVE tells a decommitted range from one still committed and from one given back
  // entirely, which would be MEM_FREE.
  VirtualQuery(g_work_area, &info, sizeof info);
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_RESERVE)) << "decommitted, still reserved";
}

}  // namespace
