// Saving on the worker thread: Ctrl+S takes the canvas as it is at that
// moment, strokes go on while the file is written, a second Ctrl+S queues
// behind the first with the next name, and the end waits for every write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "address_space_support.h"
#include "canvas/canvas_win32.h"
#include "export/png_encoder.h"
#include "export/save_worker_win32.h"
#include "export/snapshot_win32.h"
#include "file_support.h"
#include "window_support.h"

namespace {

// The writer the worker runs: the program's own, held at its start until
// the test lets it go, so that the test decides what happens meanwhile.
HANDLE g_entered;  // auto-reset: the worker is inside a write
HANDLE g_release;  // manual-reset: writes may go on
int g_writes;      // writes begun, touched by the worker only while the test waits

bool HeldWriter(SaveJob* job) {
  ++g_writes;
  SetEvent(g_entered);
  WaitForSingleObject(g_release, INFINITE);
  return WriteSaveJob(job);
}

bool RefusingWriter(SaveJob*) { return false; }

// What a stroke would do: a line of index 0 along row y.
void DrawRow(uint32_t y) {
  GdiFlush();
  for (uint32_t x = 0; x < 300; ++x) g_canvas.pixels[PixelOffset(600, 704, x, y)] = 0;
}

LRESULT CALLBACK SaveTestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kSaveDoneMessage) {
    ShowFinishedSaves(window);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// A hidden window that reports finished saves as the main window does.
HWND CreateSaveWindow() {
  static const char kClass[] = "DravoSaveWorkerTestWindow";
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = SaveTestWindowProc;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = kClass;
  RegisterClassA(&window_class);  // fails harmlessly once registered
  return CreateWindowExA(0, kClass, "before", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                         nullptr, GetModuleHandleA(nullptr), nullptr);
}

// Runs messages until the caption ends with `text`; false after 60 s, which
// only a lost report reaches.
bool WaitForCaption(HWND window, const std::string& text) {
  const DWORD start = GetTickCount();
  for (;;) {
    PumpMessages();
    const std::string caption = CaptionOf(window);
    if (caption.size() >= text.size() &&
        caption.compare(caption.size() - text.size(), text.size(), text) == 0) {
      return true;
    }
    if (GetTickCount() - start > 60000) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT);
  }
}

// Each test in a fresh folder of its own, with a worker for its window.
class SaveWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildCrcTable();
    ResetCanvas();
    ASSERT_GT(GetCurrentDirectoryA(sizeof saved_directory_, saved_directory_), 0u);
    folder_ = MakeFolder("dravo_save_worker_");
    ASSERT_FALSE(folder_.empty());
    ASSERT_NE(SetCurrentDirectoryA(folder_.c_str()), FALSE) << folder_;
    g_entered = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    g_release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_writes = 0;
    window_ = CreateSaveWindow();
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    SetEvent(g_release);
    StopSaveWorker();
    if (window_ != nullptr) DestroyWindow(window_);
    PumpMessages();
    CloseHandle(g_entered);
    CloseHandle(g_release);
    ResetCanvas();
    SetCurrentDirectoryA(saved_directory_);
    RemoveFolder(folder_);
  }
  bool WaitEntered() { return WaitForSingleObject(g_entered, 60000) == WAIT_OBJECT_0; }

  char saved_directory_[MAX_PATH] = {};
  std::string folder_;
  HWND window_ = nullptr;
};

// What is drawn after Ctrl+S, pixels and palette alike, is not in that
// snapshot; the caption tells of the file only once it is in place.
TEST_F(SaveWorkerTest, SavesTheCanvasAsItWasAtTheKey) {
  ASSERT_TRUE(StartSaveWorker(window_, HeldWriter));
  DrawRow(10);
  const std::string at_key = EncodeCanvas();
  QueueSnapshot(window_);
  ASSERT_TRUE(WaitEntered());

  DrawRow(20);  // drawn while the file is written
  CanvasPalette()[0] = {1, 2, 3, 0};
  PumpMessages();
  EXPECT_EQ(CaptionOf(window_), "before") << "reported before the file is in place";
  EXPECT_EQ(ReadWholeFile("_0000.PNG"), "<missing>");

  SetEvent(g_release);
  ASSERT_TRUE(WaitForCaption(window_, "  saved _0000.PNG")) << CaptionOf(window_);
  EXPECT_TRUE(ReadWholeFile("_0000.PNG") == at_key) << "the file is not the canvas at the key";
  EXPECT_NE(EncodeCanvas(), at_key);
}

// The copy lies in strips, none of them more than kSaveStripBytes of pages
// of its own, and every row of it is the canvas's row; saved, it is the
// file the one-step encoder makes of the canvas.
TEST_F(SaveWorkerTest, TheCopyIsTheCanvasInStrips) {
  struct Case {
    int32_t width, height;
  };
  static const Case kCases[] = {{1, 1},       {5, 3},       {601, 704},
                                {2048, 1100}, {4096, 4096}, {65535, 20}};
  ASSERT_TRUE(StartSaveWorker(window_, WriteSaveJob));
  int saves = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    ASSERT_TRUE(RecreateCanvas(c.width, c.height));
    uint32_t seed = static_cast<uint32_t>(c.width * 31 + c.height);
    for (size_t i = 0; i < PixelBytes(c.width, c.height); ++i) {
      seed = seed * 1103515245u + 12345u;
      g_canvas.pixels[i] = static_cast<uint8_t>(seed >> 16);
    }
    CanvasPalette()[9] = {9, 99, 199, 0};
    SaveJob* job = CopyCanvasForSave(SaveJobSnapshot, "_0000.PNG");
    ASSERT_NE(job, nullptr);
    const size_t stride = RowStride(c.width);
    for (uint32_t k = 0; k < job->strip_count; ++k) {
      MEMORY_BASIC_INFORMATION pages;
      ASSERT_NE(VirtualQuery(job->strips[k], &pages, sizeof pages), 0u);
      EXPECT_EQ(pages.AllocationBase, job->strips[k]) << "strip " << k << " is not its own";
      EXPECT_LE(pages.RegionSize, kSaveStripBytes > stride ? kSaveStripBytes : stride + 4095)
          << "strip " << k;
    }
    for (int32_t row = 0; row < c.height; ++row) {
      ASSERT_EQ(std::memcmp(SaveJobRow(job, row), g_canvas.pixels + row * stride, stride), 0)
          << "row " << row;
    }
    EXPECT_EQ(std::memcmp(job->palette, CanvasPalette(), sizeof job->palette), 0);
    FreeSaveJob(job);

    const std::string expected = EncodeCanvas();
    QueueSnapshot(window_);
    const std::string name = "_000" + std::to_string(saves++) + ".PNG";
    ASSERT_TRUE(WaitForCaption(window_, "  saved " + name)) << CaptionOf(window_);
    EXPECT_TRUE(ReadWholeFile(name.c_str()) == expected) << "not the canvas's file";
  }
}

// A large copy goes on after the key while the canvas is drawn on: rows
// written after the key (each told to the guard first, as every writer
// does), in either order, or a whole new surface, never reach the copy,
// which holds the canvas as it was at the key.
TEST_F(SaveWorkerTest, BackgroundCopyHoldsTheCanvasAtTheKey) {
  const int32_t width = 8192, height = 8200;  // beyond the strips copied at once
  ASSERT_TRUE(RecreateCanvas(width, height));
  const size_t stride = RowStride(width);
  uint32_t seed = 8192;
  for (size_t i = 0; i < PixelBytes(width, height); ++i) {
    seed = seed * 1103515245u + 12345u;
    g_canvas.pixels[i] = static_cast<uint8_t>(seed >> 16);
  }
  const std::vector<uint8_t> at_key(g_canvas.pixels, g_canvas.pixels + PixelBytes(width, height));
  auto write_row = [&](int32_t y) {
    GuardCanvasRows(y, y + 1);
    std::memset(g_canvas.pixels + static_cast<size_t>(height - 1 - y) * stride, 0xEE, stride);
  };
  enum Writes { TopFirst, BottomFirst, NewSurface };
  for (const Writes writes : {TopFirst, BottomFirst, NewSurface}) {
    SaveJob* job = CopyCanvasForSave(SaveJobSnapshot, "_0000.PNG");
    ASSERT_NE(job, nullptr);
    EXPECT_NE(job->copied, nullptr) << "copied whole at the key";
    switch (writes) {
      case TopFirst:
        for (int32_t y = 0; y < height; ++y) write_row(y);
        break;
      case BottomFirst:
        for (int32_t y = height - 1; y >= 0; --y) write_row(y);
        break;
      case NewSurface:
        ASSERT_TRUE(ReplaceCanvas(width, height));
        std::memset(g_canvas.pixels, 0xEE, PixelBytes(width, height));
        break;
    }
    WaitForSaveJobCopy(job);
    for (uint32_t row = 0; row < job->height; ++row) {
      ASSERT_EQ(std::memcmp(SaveJobRow(job, row), at_key.data() + row * stride, stride), 0)
          << "writes " << writes << ": memory row " << row << " changed after the key";
    }
    FreeSaveJob(job);
    std::memcpy(g_canvas.pixels, at_key.data(), at_key.size());
  }
}

// With no free range of the canvas's size left, the worker still saves the
// canvas: its copy and the encoder need only small pieces.
TEST_F(SaveWorkerTest, SavesWhenNoRangeOfTheCanvasSizeIsLeft) {
  ASSERT_TRUE(RecreateCanvas(4096, 4096));
  uint32_t seed = 4096;
  for (size_t i = 0; i < PixelBytes(4096, 4096); ++i) {
    seed = seed * 1103515245u + 12345u;
    g_canvas.pixels[i] = static_cast<uint8_t>(seed >> 16);
  }
  const std::string expected = EncodeCanvas();
  ASSERT_FALSE(expected.empty());
  ASSERT_TRUE(StartSaveWorker(window_, WriteSaveJob));
  {
    const CutUpAddressSpace cut(4u << 20, 40);
    const size_t largest = CutUpAddressSpace::LargestFree();
    ASSERT_LT(largest, PixelBytes(4096, 4096)) << "the address space is not cut up";
    QueueSnapshot(window_);
    ASSERT_TRUE(WaitForCaption(window_, "  saved _0000.PNG")) << CaptionOf(window_);
  }
  EXPECT_TRUE(ReadWholeFile("_0000.PNG") == expected) << "not the canvas's file";
}

// Three keys while the first file is still being written: each is written
// in turn under the next name, each with the canvas of its own key.
TEST_F(SaveWorkerTest, KeysDuringAWriteQueueWithTheNextNames) {
  ASSERT_TRUE(StartSaveWorker(window_, HeldWriter));
  std::vector<std::string> expected;
  for (uint32_t key = 0; key < 3; ++key) {
    DrawRow(30 + key);
    expected.push_back(EncodeCanvas());
    QueueSnapshot(window_);
    if (key == 0) {
      ASSERT_TRUE(WaitEntered());
    }
  }
  SetEvent(g_release);
  ASSERT_TRUE(WaitForCaption(window_, "  saved _0002.PNG")) << CaptionOf(window_);
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::string name = "_000" + std::to_string(i) + ".PNG";
    SCOPED_TRACE(name);
    EXPECT_TRUE(ReadWholeFile(name.c_str()) == expected[i]) << "not the canvas of its key";
  }
  EXPECT_EQ(g_writes, 3);

  // Once nothing is pending, the folder decides again.
  char name[16] = {};
  NextSnapshotName(name);
  EXPECT_STREQ(name, "_0003.PNG");
}

// A write that fails is reported as such, and the next key takes the name
// after it all the same.
TEST_F(SaveWorkerTest, AFailedWriteIsReported) {
  ASSERT_TRUE(StartSaveWorker(window_, RefusingWriter));
  QueueSnapshot(window_);
  ASSERT_TRUE(WaitForCaption(window_, "  save failed.")) << CaptionOf(window_);
  EXPECT_EQ(ReadWholeFile("_0000.PNG"), "<missing>");
}

// The end waits for the write that runs and for the ones queued behind it.
TEST_F(SaveWorkerTest, StoppingWaitsForEveryQueuedWrite) {
  ASSERT_TRUE(StartSaveWorker(window_, HeldWriter));
  DrawRow(40);
  const std::string first = EncodeCanvas();
  QueueSnapshot(window_);
  ASSERT_TRUE(WaitEntered());
  DrawRow(41);
  const std::string second = EncodeCanvas();
  QueueSnapshot(window_);

  // Let the writes go only once the stop has been asked for.
  HANDLE asked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  struct Release {
    static DWORD WINAPI Run(LPVOID event) {
      WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
      SetEvent(g_release);
      return 0;
    }
  };
  HANDLE releaser = CreateThread(nullptr, 0, Release::Run, asked, 0, nullptr);
  ASSERT_NE(releaser, nullptr);
  SetEvent(asked);
  StopSaveWorker();
  WaitForSingleObject(releaser, INFINITE);
  CloseHandle(releaser);
  CloseHandle(asked);

  EXPECT_EQ(g_writes, 2);
  EXPECT_TRUE(ReadWholeFile("_0000.PNG") == first);
  EXPECT_TRUE(ReadWholeFile("_0001.PNG") == second);
}

}  // namespace
