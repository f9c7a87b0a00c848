// Pastes decoded on the save worker: the canvas stays as it is until the
// picture is ready and any stroke being drawn has ended, then it is the
// canvas the same paste gives with no worker, as one step after the stroke;
// meanwhile the window's class cursor is the wait cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "canvas/canvas_win32.h"
#include "canvas/history_win32.h"
#include "export/save_worker_win32.h"
#include "export/snapshot_win32.h"
#include "import/clipboard_win32.h"
#include "import/picture_win32.h"
#include "window_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A job held at its start ahead of the paste, so that the test decides when
// the worker comes to the picture.
HANDLE g_entered;  // auto-reset: the worker is inside the held job
HANDLE g_release;  // manual-reset: the held job may end

bool HeldWriter(SaveJob*) {
  SetEvent(g_entered);
  WaitForSingleObject(g_release, INFINITE);
  return false;
}

int g_pictures_back;  // kPictureDoneMessage handled
WNDPROC g_framed_proc;

LRESULT CALLBACK JobWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kPictureDoneMessage) {
    ++g_pictures_back;
    FinishPictureJobs(window);
    return 0;
  }
  if (message == kSaveDoneMessage) {
    ShowFinishedSaves(window);
    return 0;
  }
  return CallWindowProcA(g_framed_proc, window, message, wParam, lParam);
}

// A packed bitmap: 40-byte header, colour table, rows bottom-up.
Bytes PackedDib(int32_t width, int32_t height, uint16_t bits, uint32_t colours, uint32_t seed) {
  const size_t stride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
  Bytes dib(40 + 4 * colours + stride * height);
  BITMAPINFOHEADER header = {};
  header.biSize = 40;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = bits;
  header.biClrUsed = colours;
  std::memcpy(dib.data(), &header, sizeof header);
  std::mt19937 random(seed);
  for (size_t i = 40; i < dib.size(); ++i) dib[i] = static_cast<uint8_t>(random());
  return dib;
}

bool PutDib(HWND window, const Bytes& dib) {
  if (!OpenClipboard(window)) return false;
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, dib.size());
  void* at = block != nullptr ? GlobalLock(block) : nullptr;
  if (at != nullptr) {
    std::memcpy(at, dib.data(), dib.size());
    GlobalUnlock(block);
  }
  const bool put = at != nullptr && SetClipboardData(CF_DIB, block) != nullptr;
  if (!put && block != nullptr) GlobalFree(block);  // the clipboard did not take it
  CloseClipboard();
  return put;
}

struct CanvasState {
  int32_t width, height;
  Bytes palette, pixels;
  bool operator==(const CanvasState& o) const {
    return width == o.width && height == o.height && palette == o.palette && pixels == o.pixels;
  }
};

CanvasState CanvasNow() {
  GdiFlush();
  const uint8_t* palette = reinterpret_cast<const uint8_t*>(CanvasPalette());
  return {g_canvas.width, g_canvas.height, Bytes(palette, palette + 4 * kPaletteEntries),
          Bytes(g_canvas.pixels, g_canvas.pixels + PixelBytes(g_canvas.width, g_canvas.height))};
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs messages until `done` holds; false after 60 s, which only a fault
// reaches.
template <typename Condition>
bool PumpUntil(Condition done) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > 60000) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    PumpMessages();
  }
  return true;
}

HCURSOR ClassCursor(HWND window) {
  return reinterpret_cast<HCURSOR>(GetClassLongPtrW(window, GCLP_HCURSOR));
}

class PictureJob : public testing::Test {
 protected:
  void SetUp() override {
    ResetCanvas();
    window_ = CreateFramedWindow();
    ASSERT_NE(window_, nullptr);
    g_framed_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(JobWindowProc)));
    class_cursor_ = ClassCursor(window_);
    g_entered = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    g_release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_pictures_back = 0;
  }
  void TearDown() override {
    SetEvent(g_release);
    StopSaveWorker();
    SetClassLongPtrW(window_, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(class_cursor_));
    DestroyWindow(window_);
    PumpMessages();
    CloseHandle(g_entered);
    CloseHandle(g_release);
    ResetCanvas();
  }

  HWND window_ = nullptr;
  HCURSOR class_cursor_ = nullptr;
};

TEST_F(PictureJob, ThePictureComesInReadyAfterTheStrokeAsItsOwnStep) {
  const struct {
    const char* what;
    Bytes dib;
  } cases[] = {
      {"8 bits, 16 colours", PackedDib(37, 23, 8, 16, 1)},
      {"24 bits, noise on every core", PackedDib(700, 420, 24, 0, 2)},
  };
  const HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The canvas a paste gives with no worker.
    ResetCanvas();
    ASSERT_TRUE(PutDib(window_, c.dib));
    RunPasteCommand(window_);
    ASSERT_TRUE(EndsWith(CaptionOf(window_), "loaded from clipboard.")) << CaptionOf(window_);
    const CanvasState want = CanvasNow();

    ResetCanvas();
    SetWindowTextA(window_, "unchanged");
    ResetEvent(g_release);
    g_pictures_back = 0;
    ASSERT_TRUE(StartSaveWorker(window_, HeldWriter));
    SaveJob* held = MakeSaveJob(SaveJobSnapshot, 1, 1);
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(QueueSaveJob(held));
    ASSERT_EQ(WaitForSingleObject(g_entered, 60000), WAIT_OBJECT_0);

    // A stroke begins, the paste is chosen, the stroke goes on.
    RecordStrokeSegment(10, 10, 200, 10, 1);
    GdiFlush();
    for (uint32_t x = 10; x < 200; ++x) g_canvas.pixels[PixelOffset(600, 704, x, 10)] = 0;
    const CanvasState stroked = CanvasNow();
    RunPasteCommand(window_);
    EXPECT_TRUE(CanvasNow() == stroked) << "the canvas changed before the picture was ready";
    EXPECT_TRUE(PumpUntil([&] { return ClassCursor(window_) == wait; }))
        << "the class cursor never became the wait cursor";

    SetEvent(g_release);
    ASSERT_TRUE(PumpUntil([] { return g_pictures_back > 0; }));
    PumpMessages();
    EXPECT_TRUE(CanvasNow() == stroked) << "the picture came in while the stroke was drawn";
    EXPECT_FALSE(EndsWith(CaptionOf(window_), "loaded from clipboard.")) << CaptionOf(window_);

    EndStrokeStep();
    ASSERT_TRUE(PumpUntil([&] { return EndsWith(CaptionOf(window_), "loaded from clipboard."); }))
        << CaptionOf(window_);
    EXPECT_TRUE(CanvasNow() == want) << "not the canvas a paste gives with no worker";
    EXPECT_EQ(ClassCursor(window_), class_cursor_) << "the wait cursor stayed";

    RunUndoCommand(window_);
    EXPECT_TRUE(CanvasNow() == stroked) << "one undo does not give the stroke back";
    StopSaveWorker();
  }
}

}  // namespace
