// Files dropped on a window through RunDropCommand: the test plug-ins of
// standins/plugins are copied beside the test exe for each case (the program's
// folder is where the search order finds them) and removed afterwards; the
// pictures are written into the run folder. The plug-ins log what they were
// given and when they were loaded and unloaded (DRAVO_PLUGIN_LOG).
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "canvas/canvas_win32.h"
#include "common/texts.h"
#include "common/view_win32.h"
#include "export/save_worker_win32.h"
#include "import/file_import_win32.h"
#include "import/picture_win32.h"
#include "standins/plugins/test_picture.h"
#include "window_support.h"

namespace {

const char kStartCaption[] = "Dravo v0.15: 600x704 \x81\xa3" "1 \x81\xa0" "16  ";

std::string Caption(uint32_t width, uint32_t height, const char* message) {
  char caption[300];
  std::snprintf(caption, sizeof caption, "Dravo v0.15: %ux%u \x81\xa3" "1 \x81\xa0" "16  %s",
                static_cast<unsigned>(width), static_cast<unsigned>(height), message);
  return caption;
}

// The folder of the test exe, with a final backslash: the program's folder.
std::string ExeFolder() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder(path, length < sizeof path ? length : 0);
  return folder.substr(0, folder.find_last_of('\\') + 1);
}

// The run folder that holds standins\plugins\, with a final backslash.
std::string RunFolder() {
  char path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA("DRAVO_RUN", path, sizeof path);
  if (length == 0 || length >= sizeof path) return ExeFolder();
  std::string folder(path, length);
  return folder.back() == '\\' ? folder : folder + "\\";
}

std::wstring LongForm(const std::string& path) {
  std::wstring wide(L"\\\\?\\");
  for (char c : path) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

// Written through the \\?\ form, so a path may be as long as it likes (ASCII).
bool WriteBytes(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileW(LongForm(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

std::string ReadBytes(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(file);
  return bytes;
}

// A drop handle as the shell makes one: DROPFILES, then the ANSI paths, each
// zero-terminated, and one more zero.
HDROP MakeDrop(const std::vector<std::string>& paths) {
  size_t bytes = sizeof(DROPFILES) + 1;
  for (const std::string& path : paths) bytes += path.size() + 1;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  DROPFILES* files = static_cast<DROPFILES*>(GlobalLock(block));
  files->pFiles = sizeof(DROPFILES);
  files->fWide = FALSE;
  char* out = reinterpret_cast<char*>(files + 1);
  for (const std::string& path : paths) {
    std::memcpy(out, path.c_str(), path.size() + 1);
    out += path.size() + 1;
  }
  GlobalUnlock(block);
  return static_cast<HDROP>(block);
}

struct CanvasCopy {
  HBITMAP surface;
  int32_t width, height;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> palette;
};

CanvasCopy CopyCanvas() {
  const uint8_t* palette = reinterpret_cast<const uint8_t*>(CanvasPalette());
  return {g_canvas.surface, g_canvas.width, g_canvas.height,
          std::vector<uint8_t>(g_canvas.pixels,
                               g_canvas.pixels + PixelBytes(g_canvas.width, g_canvas.height)),
          std::vector<uint8_t>(palette, palette + 4 * kPaletteEntries)};
}

void ExpectCanvasWhole(const CanvasCopy& before) {
  EXPECT_EQ(g_canvas.surface, before.surface) << "the canvas was re-created";
  EXPECT_EQ(g_canvas.width, before.width);
  EXPECT_EQ(g_canvas.height, before.height);
  EXPECT_EQ(g_canvas.info.header.biWidth, before.width);
  EXPECT_EQ(g_canvas.info.header.biHeight, before.height);
  const CanvasCopy now = CopyCanvas();
  EXPECT_TRUE(now.pixels == before.pixels) << "pixels changed";
  EXPECT_TRUE(now.palette == before.palette) << "palette changed";
}

// The palette every test starts from: unlike the start palette and the
// test pictures', so that entries a picture does not set show.
PaletteEntry MarkerColour(int index) {
  return {static_cast<uint8_t>(index ^ 0x5A), 0x11, static_cast<uint8_t>(index), 0};
}

uint32_t PackedStride(uint32_t width, int bits) { return (width * bits + 31) / 32 * 4; }

// A bitmap file of the test picture: file header, a header of header_size
// bytes, `colours` table entries (biClrUsed; 0 for 2^bits) and the rows.
std::string BitmapFile(int bits, int32_t width, int32_t height, uint32_t header_size = 40,
                       uint32_t colours = 0) {
  const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
  const uint32_t entries = bits > 8 ? 0 : colours != 0 ? colours : 1u << bits;
  const uint32_t rows_at = 14 + header_size + 4 * entries;
  const uint32_t stride = PackedStride(static_cast<uint32_t>(width), bits);
  std::string file(rows_at + stride * rows, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(v >> (8 * i));
  };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, static_cast<uint32_t>(file.size()));
  put32(10, rows_at);
  put32(14, header_size);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  file[26] = 1;
  file[28] = static_cast<char>(bits);
  put32(46, colours);
  for (uint32_t i = 0; i < entries; ++i) {
    const TestColour c = TestPictureColour(i);
    file[14 + header_size + 4 * i] = static_cast<char>(c.blue);
    file[14 + header_size + 4 * i + 1] = static_cast<char>(c.green);
    file[14 + header_size + 4 * i + 2] = static_cast<char>(c.red);
  }
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t k = 0; k < stride; ++k) file[rows_at + r * stride + k] = static_cast<char>(TestPictureByte(r, k));
  }
  return file;
}

// A job held at its start ahead of a drop, so that a test decides when the
// worker comes to the picture.
HANDLE g_held_entered;  // auto-reset: the worker is inside the held job
HANDLE g_held_release;  // manual-reset: the held job may end
WNDPROC g_framed_proc;

bool HeldWriter(SaveJob*) {
  SetEvent(g_held_entered);
  WaitForSingleObject(g_held_release, INFINITE);
  return false;
}

class FileImportTest : public testing::Test {
 protected:
  void SetUp() override { Begin(); }
  void TearDown() override { End(); }

  // A fresh canvas with a marked palette and pixels, a scrolled view, a new
  // window and an empty plug-in log. Table tests run End() and Begin()
  // between their cases.
  void Begin() {
    ResetCanvas();
    window_ = CreateFramedWindow();
    for (int i = 0; i < kPaletteEntries; ++i) CanvasPalette()[i] = MarkerColour(i);
    const size_t bytes = PixelBytes(g_canvas.width, g_canvas.height);
    for (size_t i = 0; i < bytes; ++i) g_canvas.pixels[i] = static_cast<uint8_t>(i * 13 + i / 600);
    g_view.vertical_offset = 7;
    g_view.horizontal_offset = 9;
    pictures_ = RunFolder() + "pictures\\";
    CreateDirectoryA(pictures_.c_str(), nullptr);
    log_ = RunFolder() + "plugin.log";
    DeleteFileA(log_.c_str());
    SetEnvironmentVariableA("DRAVO_PLUGIN_LOG", log_.c_str());
  }

  void End() {
    // A case that stopped early leaves no worker held behind it.
    if (g_held_release != nullptr) SetEvent(g_held_release);
    StopSaveWorker();
    DestroyWindow(window_);
    PumpMessages();
    RemovePlugins();
    SetEnvironmentVariableA("DRAVO_PLUGIN_LOG", nullptr);
  }

  // Copies a test plug-in beside the exe, where the search order finds it.
  void Install(const char* name) {
    const std::string from = RunFolder() + "standins\\plugins\\" + name;
    const std::string to = ExeFolder() + name;
    ASSERT_TRUE(CopyFileA(from.c_str(), to.c_str(), FALSE))
        << from << " -> " << to << ": error " << GetLastError();
    installed_.push_back(to);
  }

  void RemovePlugins() {
    for (const std::string& path : installed_) {
      EXPECT_TRUE(DeleteFileA(path.c_str())) << path << ": error " << GetLastError();
    }
    installed_.clear();
  }

  std::string Picture(const char* name, const std::string& contents) {
    const std::string path = pictures_ + name;
    EXPECT_TRUE(WriteBytes(path, contents)) << path;
    return path;
  }

  std::vector<SeenBox> Drop(const std::vector<std::string>& paths) {
    DeleteFileA(log_.c_str());
    HDROP drop = MakeDrop(paths);
    return RunClosingBoxes([&] { RunDropCommand(window_, drop); });
  }

  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    const std::string text = ReadBytes(log_);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  // The log without arguments: "attach NAME", "call NAME", "blocks", "detach NAME".
  std::vector<std::string> LogEvents() {
    std::vector<std::string> events;
    for (const std::string& line : LogLines()) {
      const size_t first = line.find(' ');
      const size_t second = line.find(' ', first + 1);
      events.push_back(line.compare(0, first, "blocks") == 0 ? "blocks" : line.substr(0, second));
    }
    return events;
  }

  // Every block a plug-in handed out has been freed, and no plug-in is
  // still loaded.
  void ExpectPluginsReleased() {
    for (const std::string& line : LogLines()) {
      unsigned long header = 0, pixels = 0;
      if (std::sscanf(line.c_str(), "blocks %lx %lx", &header, &pixels) != 2) continue;
      EXPECT_EQ(LocalFlags(reinterpret_cast<HLOCAL>(header)), LMEM_INVALID_HANDLE) << line;
      EXPECT_EQ(LocalFlags(reinterpret_cast<HLOCAL>(pixels)), LMEM_INVALID_HANDLE) << line;
    }
    for (const std::string& path : installed_) {
      const std::string name = path.substr(path.find_last_of('\\') + 1);
      EXPECT_EQ(GetModuleHandleA(name.c_str()), nullptr) << name << " is still loaded";
    }
  }

  void ExpectViewAtOrigin() {
    EXPECT_EQ(g_view.vertical_offset, 0);
    EXPECT_EQ(g_view.horizontal_offset, 0);
  }

  HWND window_ = nullptr;
  std::string pictures_, log_;
  std::vector<std::string> installed_;
};

// The test picture as the canvas must hold it: in memory row r (bottom-up)
// column x, the pixel x of the stored row that is picture row r from the
// bottom, for every column up to the stride.
void ExpectPicture(int bits, uint32_t height, bool top_down, uint32_t canvas_width) {
  ASSERT_EQ(static_cast<uint32_t>(g_canvas.width), canvas_width);
  ASSERT_EQ(static_cast<uint32_t>(g_canvas.height), height);
  for (uint32_t r = 0; r < height; ++r) {
    const uint32_t stored = top_down ? height - 1 - r : r;
    for (uint32_t x = 0; x < canvas_width; ++x) {
      const uint32_t bit = x * bits;
      const uint8_t byte = TestPictureByte(stored, bit / 8);
      const uint8_t want = static_cast<uint8_t>((byte >> (8 - bits - bit % 8)) & ((1 << bits) - 1));
      const uint8_t got = g_canvas.pixels[static_cast<size_t>(r) * canvas_width + x];
      if (got != want) {
        ADD_FAILURE() << "memory row " << r << " column " << x << ": got " << int(got)
                      << ", want " << int(want);
        return;
      }
    }
  }
}

void ExpectPalette(uint32_t colours) {
  for (uint32_t i = 0; i < kPaletteEntries; ++i) {
    const PaletteEntry got = CanvasPalette()[i];
    PaletteEntry want = MarkerColour(i);
    if (i < colours) {
      const TestColour c = TestPictureColour(i);
      want = {c.blue, c.green, c.red, 0};
    }
    if (std::memcmp(&got, &want, sizeof got) != 0) {
      ADD_FAILURE() << "palette entry " << i << ": got b" << int(got.blue) << " g"
                    << int(got.green) << " r" << int(got.red) << " x" << int(got.reserved)
                    << ", want b" << int(want.blue) << " g" << int(want.green) << " r"
                    << int(want.red);
      return;
    }
  }
}

struct GoodCase {
  const char* plugin;  // null: a bitmap file, read by the program
  const char* file;
  std::string contents;
  int bits;
  uint32_t height;
  bool top_down;
  uint32_t colours;  // palette entries set by the picture
  uint32_t canvas_width;
};

TEST_F(FileImportTest, PictureReplacesTheCanvasAtItsWidthRoundedUpTo4) {
  const std::vector<GoodCase> cases = {
      {"ifDRV.SPi", "a.drv", "DRAVOPIC 8 101 50", 8, 50, false, 256, 104},
      {"ifDRV.SPi", "b.drv", "DRAVOPIC 4 5 3", 4, 3, false, 16, 8},
      {"ifDRV.SPi", "c.drv", "DRAVOPIC 1 33 2", 1, 2, false, 2, 36},
      {"ifDRV.SPi", "d.drv", "DRAVOPIC 8 4 1", 8, 1, false, 256, 4},
      {"ifDRV.SPi", "e.drv", "DRAVOPIC 8 6 5 topdown", 8, 5, true, 256, 8},
      {"ifDRV.SPi", "f.drv", "DRAVOPIC 4 7 4 header=108", 4, 4, false, 16, 8},
      {"ifDRV.SPi", "g.drv", "DRAVOPIC 8 9 3 header=124 colours=16", 8, 3, false, 16, 12},
      {"ifDRV.SPi", "h.drv", "DRAVOPIC 8 2047 3", 8, 3, false, 256, 2048},
      {"ifDRV.SPi", "i.drv", "DRAVOPIC 1 3001 2 topdown", 1, 2, true, 2, 3004},
      {"ifDRV.SPi", "j.DRV", "DRAVOPIC 4 4097 2", 4, 2, false, 16, 4100},
      {nullptr, "f.bmp", BitmapFile(8, 6, 5), 8, 5, false, 256, 8},
      {nullptr, "g.BMP", BitmapFile(4, 5, -3), 4, 3, true, 16, 8},
      {nullptr, "h.bmp", BitmapFile(1, 9, 2, 40, 2), 1, 2, false, 2, 12},
      {nullptr, "i.bmp", BitmapFile(8, 3, 2, 124, 5), 8, 2, false, 5, 4},
      {nullptr, "w.bmp", BitmapFile(8, 2045, 2), 8, 2, false, 256, 2048},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + (c.plugin != nullptr ? c.contents : "bitmap file"));
    End();
    Begin();
    if (c.plugin != nullptr) Install(c.plugin);
    const std::string path = Picture(c.file, c.contents);
    const std::vector<SeenBox> boxes = Drop({path});
    EXPECT_EQ(boxes.size(), 0u) << boxes[0].text;
    EXPECT_EQ(CaptionOf(window_), Caption(c.canvas_width, c.height, "loaded."));
    ExpectPicture(c.bits, c.height, c.top_down, c.canvas_width);
    ExpectPalette(c.colours);
    ExpectViewAtOrigin();
    if (c.plugin != nullptr) {
      // The seven arguments: the path, then 0 for length, flags, callback and its data.
      const std::vector<std::string> lines = LogLines();
      const std::string call = std::string("call ") + c.plugin + " 0 0 0 0 " + path;
      EXPECT_EQ(std::count(lines.begin(), lines.end(), call), 1) << "wanted the line: " << call;
      EXPECT_EQ(LogEvents().back(), std::string("detach ") + c.plugin);
    }
    ExpectPluginsReleased();
  }
}

// The 32-bit test picture over white, 0xRRGGBB, for stored row r (up to 4)
// and pixel x (up to 6): the bytes B G R A of TestPictureByte(r, 4x) to
// (r, 4x + 3), each colour c at alpha A as c * A / 255 + 255 - A, rounded.
const uint32_t kOverWhite[4][6] = {
    {0xDDDBDA, 0xC4C0BD, 0xBAB4AF, 0xBFB8B0, 0xD3CAC1, 0xFFFFFF},
    {0xC7C4C0, 0xBAB5B0, 0xBDB6AF, 0xCFC6BD, 0xF0E5DB, 0xDCDBD9},
    {0xBBB7B2, 0xBCB5AE, 0xCBC3BA, 0xEADFD5, 0xE2E0FF, 0xC6C3C0},
    {0xBBB4AE, 0xC8BFB7, 0xE4DAD0, 0xE7E6FE, 0xCAC7C4, 0xBBB6B1},
};

// The true-colour test picture as the canvas must show it: each pixel's
// palette colour is that of the stored pixel, 16 bits as 5-5-5, 32 bits
// with its fourth byte as alpha over white; columns past the picture repeat
// its last pixel. A picture of more colours than the palette has room for
// beside the pens' three may move each channel by most_moved.
void ExpectTrueColourPicture(int bits, uint32_t width, uint32_t height, bool top_down,
                             uint32_t canvas_width, int most_moved) {
  ASSERT_EQ(static_cast<uint32_t>(g_canvas.width), canvas_width);
  ASSERT_EQ(static_cast<uint32_t>(g_canvas.height), height);
  ASSERT_TRUE(bits != 32 || (width <= 6 && height <= 4)) << "beyond the table of 32-bit colours";
  const auto five = [](uint32_t v) { return (v * 255 + 15) / 31; };
  for (uint32_t r = 0; r < height; ++r) {
    const uint32_t stored = top_down ? height - 1 - r : r;
    for (uint32_t x = 0; x < canvas_width; ++x) {
      const uint32_t from = std::min(x, width - 1) * bits / 8;
      uint32_t b[4];
      for (int k = 0; k < 4; ++k) b[k] = TestPictureByte(stored, from + k);
      uint32_t want = b[2] << 16 | b[1] << 8 | b[0];
      if (bits == 16) {
        const uint32_t v = b[0] | b[1] << 8;
        want = five(v >> 10 & 31) << 16 | five(v >> 5 & 31) << 8 | five(v & 31);
      } else if (bits == 32) {
        want = kOverWhite[stored][std::min(x, width - 1)];
      }
      const PaletteEntry e =
          CanvasPalette()[g_canvas.pixels[static_cast<size_t>(r) * RowStride(canvas_width) + x]];
      const uint32_t got = static_cast<uint32_t>(e.red) << 16 | e.green << 8 | e.blue;
      int moved = 0;
      for (int shift : {0, 8, 16}) {
        moved = std::max(moved, std::abs(int(got >> shift & 255) - int(want >> shift & 255)));
      }
      if (moved > most_moved) {
        ADD_FAILURE() << "memory row " << r << " column " << x << ": got 0x" << std::hex << got
                      << ", want 0x" << want;
        return;
      }
    }
  }
}

TEST_F(FileImportTest, TrueColourPicturesReplaceTheCanvas) {
  const struct {
    const char* plugin;  // null: a bitmap file, read by the program
    const char* file;
    std::string contents;
    int bits;
    uint32_t width, height;
    bool top_down;
  } cases[] = {
      {"ifDRV.SPi", "a.drv", "DRAVOPIC 24 5 3", 24, 5, 3, false},
      {"ifDRV.SPi", "b.drv", "DRAVOPIC 24 2047 3 topdown", 24, 2047, 3, true},
      {"ifDRV.SPi", "c.drv", "DRAVOPIC 16 7 2", 16, 7, 2, false},
      {"ifDRV.SPi", "d.drv", "DRAVOPIC 32 6 4 header=124 topdown", 32, 6, 4, true},
      {nullptr, "e.bmp", BitmapFile(24, 9, 3), 24, 9, 3, false},
      {nullptr, "f.bmp", BitmapFile(24, 9, -3, 108), 24, 9, 3, true},
      {nullptr, "g.bmp", BitmapFile(16, 6, 5), 16, 6, 5, false},
      {nullptr, "h.bmp", BitmapFile(32, 5, -2, 56), 32, 5, 2, true},
      {nullptr, "i.bmp", BitmapFile(32, 3, 3), 32, 3, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + (c.plugin != nullptr ? c.contents : "bitmap file"));
    End();
    Begin();
    if (c.plugin != nullptr) Install(c.plugin);
    const std::vector<SeenBox> boxes = Drop({Picture(c.file, c.contents)});
    EXPECT_EQ(boxes.size(), 0u) << boxes[0].text;
    const uint32_t canvas_width = RowStride(c.width);
    EXPECT_EQ(CaptionOf(window_), Caption(canvas_width, c.height, "loaded."));
    // The 2047-wide picture has 256 colours, none of them the pens': a few
    // neighbours (one step apart in each channel) share an entry.
    const int most_moved = c.width == 2047 ? 1 : 0;
    ExpectTrueColourPicture(c.bits, c.width, c.height, c.top_down, canvas_width, most_moved);
    ExpectPluginsReleased();
  }
}

TEST_F(FileImportTest, EightBitPictureFitsTheView) {
  Install("ifDRV.SPi");
  Drop({Picture("a.drv", "DRAVOPIC 8 101 50")});
  EXPECT_EQ(CaptionOf(window_), "Dravo v0.15: 104x50 \x81\xa3" "1 \x81\xa0" "16  loaded.");
  EXPECT_EQ(g_view.width, 104);
  EXPECT_EQ(g_view.height, 50);
  ExpectViewAtOrigin();
}

struct FailCase {
  const char* plugin;  // null: none installed
  const char* file;
  std::string contents;
  const char* message;
  const char* box;  // null: none
};

TEST_F(FileImportTest, FailuresLeaveTheCanvasWholeAndSaySo) {
  std::string cut = BitmapFile(8, 6, 5);
  cut.resize(cut.size() - 1);
  std::string jpeg = BitmapFile(24, 5, 3);
  jpeg[30] = 4;  // BI_JPEG
  std::string far_rows = BitmapFile(8, 6, 5);
  far_rows[10] = static_cast<char>(0xFF);  // rows beyond the end of the file
  const std::vector<FailCase> cases = {
      {nullptr, "x.zzz", "DRAVOPIC 8 4 4", "no plug-in ifZZZ.SPi", nullptr},
      {nullptr, "x.pi", "DRAVOPIC 8 4 4", "no plug-in ifPI.SPi", nullptr},
      {nullptr, "photo.jpg", "DRAVOPIC 8 4 4", "no plug-in ifjpg.spi", nullptr},
      {"ifNOX.SPi", "a.nox", "DRAVOPIC 8 4 4", "not loaded.", nullptr},
      {"ifBAD.SPi", "a.bad", "DRAVOPIC 8 4 4", "not loaded.", nullptr},
      {"ifDRV.SPi", "a.drv", "no picture here", "not loaded.", nullptr},
      {"ifSHH.SPi", "a.shh", "DRAVOPIC 8 4 4", "not loaded.", nullptr},
      {"ifSHH.SPi", "b.shh", "DRAVOPIC 1 4 4", "not loaded.", nullptr},
      {"ifSHP.SPi", "a.shp", "DRAVOPIC 8 101 50", "not loaded.", nullptr},
      {"ifSHP.SPi", "b.shp", "DRAVOPIC 1 33 2 topdown", "not loaded.", nullptr},
      {"ifDRV.SPi", "b.drv", "DRAVOPIC 2 5 3", "not loaded.", nullptr},
      {"ifDRV.SPi", "c.drv", "DRAVOPIC 8 5 3 header=64", "not loaded.", nullptr},
      {"ifDRV.SPi", "d.drv", "DRAVOPIC 12 5 3", "not loaded.", kTextTooManyColoursDot},
      {"ifDRV.SPi", "e.drv", "DRAVOPIC 31 5 3", "not loaded.", kTextTooManyColoursDot},
      {"ifDRV.SPi", "f.drv", "DRAVOPIC 8 65533 1", "not loaded.", kTextPictureTooLargeDot},
      {"ifHUG.SPi", "a.hug", "DRAVOPIC 8 2147483647 1", "not loaded.", kTextPictureTooLargeDot},
      {"ifHUG.SPi", "b.hug", "DRAVOPIC 8 1 -2147483648", "not loaded.", kTextPictureTooLargeDot},
      {"ifHUG.SPi", "c.hug", "DRAVOPIC 8 0 3", "not loaded.", kTextDibSectionFailedDot},
      {"ifHUG.SPi", "d.hug", "DRAVOPIC 8 -4 3", "not loaded.", kTextDibSectionFailedDot},
      {"ifHUG.SPi", "e.hug", "DRAVOPIC 4 65536 1", "not loaded.", kTextPictureTooLargeDot},
      {"ifHUG.SPi", "f.hug", "DRAVOPIC 8 4 70000", "not loaded.", kTextPictureTooLargeDot},
      {"ifHUG.SPi", "g.hug", "DRAVOPIC 8 4 0", "not loaded.", kTextDibSectionFailedDot},
      {nullptr, "deep.bmp", BitmapFile(48, 5, 3), "not loaded.", kTextTooManyColoursDot},
      {nullptr, "jpeg.bmp", jpeg, "not loaded.", nullptr},
      {nullptr, "cut.bmp", cut, "not loaded.", nullptr},
      {nullptr, "far.rle", far_rows, "not loaded.", nullptr},
      {nullptr, "junk.bmp", "BM no bitmap", "not loaded.", nullptr},
      {nullptr, "empty.bmp", "", "not loaded.", nullptr},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.contents.substr(0, 40));
    End();
    Begin();
    if (c.plugin != nullptr) Install(c.plugin);
    const CanvasCopy before = CopyCanvas();
    const std::vector<SeenBox> boxes = Drop({Picture(c.file, c.contents)});
    ExpectCanvasWhole(before);
    EXPECT_EQ(CaptionOf(window_), kStartCaption + std::string(c.message));
    if (c.box == nullptr) {
      EXPECT_EQ(boxes.size(), 0u) << boxes[0].text;
    } else if (boxes.size() != 1) {
      ADD_FAILURE() << boxes.size() << " boxes, wanted one: " << c.box;
    } else {
      EXPECT_EQ(boxes[0].text, c.box);
      EXPECT_EQ(boxes[0].caption, "status");
      EXPECT_EQ(boxes[0].owner, nullptr);
    }
    ExpectViewAtOrigin();
    ExpectPluginsReleased();
  }
}

TEST_F(FileImportTest, MissingFileIsNotLoaded) {
  const CanvasCopy before = CopyCanvas();
  EXPECT_EQ(Drop({pictures_ + "nowhere.bmp"}).size(), 0u);
  ExpectCanvasWhole(before);
  EXPECT_EQ(CaptionOf(window_), kStartCaption + std::string("not loaded."));
}

TEST_F(FileImportTest, RunLengthBitmapIsDecoded) {
  // 4 x 2, 8 bits, RLE8: the bottom row a run of three 7s and one 9, the top
  // row 1 2 3 4 stored as they are.
  std::string file = BitmapFile(8, 4, 2, 40, 16);
  const size_t rows_at = 14 + 40 + 64;
  file.resize(rows_at);
  const char data[] = {3, 7, 1, 9, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1};
  file.append(data, sizeof data);
  file[30] = 1;  // biCompression BI_RLE8
  Drop({Picture("run.rle", file)});
  EXPECT_EQ(CaptionOf(window_), Caption(4, 2, "loaded."));
  ASSERT_EQ(g_canvas.width, 4);
  ASSERT_EQ(g_canvas.height, 2);
  const std::vector<uint8_t> want = {7, 7, 7, 9, 1, 2, 3, 4};
  EXPECT_TRUE(std::equal(want.begin(), want.end(), g_canvas.pixels))
      << int(g_canvas.pixels[0]) << " " << int(g_canvas.pixels[3]) << " " << int(g_canvas.pixels[4]);
  ExpectPalette(16);
}

struct JpegCase {
  std::vector<const char*> installed;
  const char* file;
  const char* message;
  std::vector<std::string> events;
};

TEST_F(FileImportTest, JpegListFirstLibraryThatLoadsIsTheOnlyOneAsked) {
  const std::vector<JpegCase> cases = {
      // ifjpegx.spi loads and fails: ifjpegv6.spi is never loaded.
      {{"ifjpegx.spi", "ifjpegv6.spi"}, "photo.jpg", "not loaded.",
       {"attach ifjpegx.spi", "call ifjpegx.spi", "detach ifjpegx.spi"}},
      {{"ifjpegv6.spi", "ifjpeg.spi"}, "photo.JPG", "loaded.",
       {"attach ifjpegv6.spi", "call ifjpegv6.spi", "blocks", "detach ifjpegv6.spi"}},
      {{"ifjpeg.spi"}, "x.Jpg", "loaded.",
       {"attach ifjpeg.spi", "call ifjpeg.spi", "blocks", "detach ifjpeg.spi"}},
  };
  for (const JpegCase& c : cases) {
    SCOPED_TRACE(c.installed[0]);
    End();
    Begin();
    for (const char* name : c.installed) Install(name);
    Drop({Picture(c.file, "DRAVOPIC 8 6 5")});
    const bool loaded = std::string(c.message) == "loaded.";
    EXPECT_EQ(CaptionOf(window_), loaded ? Caption(8, 5, c.message) : kStartCaption + std::string(c.message));
    EXPECT_EQ(LogEvents(), c.events);
    ExpectPluginsReleased();
  }
}

TEST_F(FileImportTest, OnlyTheFirstOfSeveralFilesLoads) {
  Install("ifDRV.SPi");
  const std::string first = Picture("first.drv", "DRAVOPIC 8 101 50");
  Drop({first, Picture("second.drv", "DRAVOPIC 4 5 3"), Picture("third.drv", "DRAVOPIC 1 9 9")});
  EXPECT_EQ(CaptionOf(window_), Caption(104, 50, "loaded."));
  EXPECT_EQ(LogEvents(), (std::vector<std::string>{"attach ifDRV.SPi", "call ifDRV.SPi", "blocks",
                                                   "detach ifDRV.SPi"}));
  EXPECT_NE(LogLines()[1].find(first), std::string::npos) << LogLines()[1];
}

TEST_F(FileImportTest, LongPathIsUsedWhole) {
  Install("ifDRV.SPi");
  // Two folders of 120 characters: far beyond 253 characters in all.
  std::string path = RunFolder() + "long";
  ASSERT_TRUE(CreateDirectoryW(LongForm(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  for (char c : {'d', 'e'}) {
    path += "\\" + std::string(120, c);
    ASSERT_TRUE(CreateDirectoryW(LongForm(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        << path;
  }
  path += "\\picture.drv";
  ASSERT_GT(path.size(), 300u);
  ASSERT_TRUE(WriteBytes(path, "DRAVOPIC 4 5 3"));
  Drop({path});
  EXPECT_EQ(CaptionOf(window_), Caption(8, 3, "loaded."));
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "call ifDRV.SPi 0 0 0 0 " + path);
}

LRESULT CALLBACK WorkerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kPictureDoneMessage) {
    FinishPictureJobs(window);
    return 0;
  }
  return CallWindowProcA(g_framed_proc, window, message, wParam, lParam);
}

struct WorkerCase {
  const char* plugin;  // null: none installed
  const char* file;
  const char* contents;
  std::string caption;
  const char* box;  // null: none
  std::vector<std::string> events;
};

// With the save worker the drop is only queued: while the worker is busy
// with an earlier job the window's thread has loaded no plug-in, called
// none and shown nothing. Once the worker runs the job, the plug-in is
// loaded, asked and freed there, and the outcome is the one without a
// worker.
TEST_F(FileImportTest, WithTheWorkerThePluginIsUsedOnlyThere) {
  const std::vector<std::string> used = {"attach ifDRV.SPi", "call ifDRV.SPi", "blocks",
                                         "detach ifDRV.SPi"};
  const std::string unchanged = kStartCaption;
  const std::vector<WorkerCase> cases = {
      {"ifDRV.SPi", "a.drv", "DRAVOPIC 8 101 50", Caption(104, 50, "loaded."), nullptr, used},
      {"ifDRV.SPi", "f.drv", "DRAVOPIC 8 65533 1", unchanged + "not loaded.",
       kTextPictureTooLargeDot, used},
      {"ifBAD.SPi", "a.bad", "DRAVOPIC 8 4 4", unchanged + "not loaded.", nullptr,
       {"attach ifBAD.SPi", "call ifBAD.SPi", "detach ifBAD.SPi"}},
      {nullptr, "x.zzz", "DRAVOPIC 8 4 4", unchanged + "no plug-in ifZZZ.SPi", nullptr, {}},
  };
  g_held_entered = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  g_held_release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  for (const WorkerCase& c : cases) {
    SCOPED_TRACE(c.file);
    End();
    Begin();
    g_framed_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WorkerWindowProc)));
    if (c.plugin != nullptr) Install(c.plugin);
    const std::string path = Picture(c.file, c.contents);
    ResetEvent(g_held_release);
    ASSERT_TRUE(StartSaveWorker(window_, HeldWriter));
    SaveJob* held = MakeSaveJob(SaveJobSnapshot, 1, 1);
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(QueueSaveJob(held));
    ASSERT_EQ(WaitForSingleObject(g_held_entered, 60000), WAIT_OBJECT_0);
    SetWindowTextA(window_, kStartCaption);
    const CanvasCopy before = CopyCanvas();

    const std::vector<SeenBox> at_drop = Drop({path});
    EXPECT_EQ(at_drop.size(), 0u) << at_drop[0].text;
    EXPECT_EQ(LogLines(), std::vector<std::string>{}) << "a plug-in was used on the window's thread";
    ExpectCanvasWhole(before);
    EXPECT_EQ(CaptionOf(window_), unchanged);

    SetEvent(g_held_release);
    // The outcome once the job is back; 60 s only a fault reaches.
    const std::vector<SeenBox> boxes = RunClosingBoxes([&] {
      const DWORD start = GetTickCount();
      while (CaptionOf(window_) == unchanged && GetTickCount() - start < 60000) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        PumpMessages();
      }
    });
    EXPECT_EQ(CaptionOf(window_), c.caption);
    if (c.box == nullptr) {
      EXPECT_EQ(boxes.size(), 0u) << boxes[0].text;
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.box);
    }
    if (c.box == nullptr && c.caption == Caption(104, 50, "loaded.")) {
      ExpectPicture(8, 50, false, 104);
      ExpectPalette(256);
    } else {
      ExpectCanvasWhole(before);
    }
    EXPECT_EQ(LogEvents(), c.events);
    StopSaveWorker();
    ExpectPluginsReleased();
  }
  End();
  CloseHandle(g_held_entered);
  CloseHandle(g_held_release);
  g_held_entered = g_held_release = nullptr;
  Begin();
}

}  // namespace
