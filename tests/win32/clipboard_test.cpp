// Copy and paste of the canvas as CF_DIB, with probe.exe as the other
// program of the desktop that puts blocks on the clipboard and reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "address_space_support.h"
#include "app/window_win32.h"
#include "canvas/canvas_win32.h"
#include "canvas/history_win32.h"
#include "common/view_win32.h"
#include "export/png_encoder.h"
#include "export/save_worker_win32.h"
#include "import/clipboard_win32.h"
#include "import/picture_win32.h"
#include "tablet/tablet_win32.h"
#include "window_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The texts as CP932 bytes, written out here so that a wrong text in the
// program shows.
const char kErrorCaption[] = "\x83\x47\x83\x89\x81\x5b";
const char kNoDib[] =
    "\x83\x4e\x83\x8a\x83\x62\x83\x76\x83\x7b\x81\x5b\x83\x68\x82\xc9"
    "CF_DIB"
    "\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1";
const char kTooManyColours[] = "\x90\x46\x90\x94\x82\xaa\x91\xbd\x82\xb7\x82\xac\x82\xdc\x82\xb7";
const char kSurfaceFailed[] = "DIBSection\x8d\xec\x90\xac\x8e\xb8\x94\x73";
const char kCannotOpen[] =
    "\x83\x4e\x83\x8a\x83\x62\x83\x76\x83\x7b\x81\x5b\x83\x68\x82\xaa\x8a\x4a\x82\xaf"
    "\x82\xdc\x82\xb9\x82\xf1";

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3;

std::string StatusCaption(int width, int height, const char* message) {
  return "Dravo v0.15: " + std::to_string(width) + "x" + std::to_string(height) +
         " \x81\xa3"
         "1 \x81\xa0"
         "16  " +
         message;
}

// -- the other program ----------------------------------------------------

std::string ProbePath() {
  char folder[MAX_PATH] = {};
  std::string path;
  if (GetEnvironmentVariableA("DRAVO_RUN", folder, sizeof folder) > 0) {
    path = std::string(folder) + "\\standins\\probe\\probe.exe";
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return path;
  }
  // The build tree, as a Unix path that Wine shows on drive Z:.
  if (GetEnvironmentVariableA("DRAVO_BUILD", folder, sizeof folder) > 0) {
    path = std::string("Z:") + folder + "/standins/probe/probe.exe";
    for (char& c : path) c = c == '/' ? '\\' : c;
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return path;
  }
  return "";
}

// Runs probe.exe with args and waits for it, handling this thread's messages
// meanwhile (the clipboard owner is asked to let go when probe empties it).
// Returns its exit code, or -1 when it could not run or did not end in time.
int RunProbe(const std::string& args) {
  const std::string probe = ProbePath();
  if (probe.empty()) return -1;
  std::string line = "\"" + probe + "\" " + args;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return -1;
  }
  const DWORD start = GetTickCount();
  bool ended = false;
  // A deadline that only a hung probe reaches, however busy the machine.
  const DWORD kDeadline = 120000;
  for (DWORD waited = 0; !ended && waited < kDeadline; waited = GetTickCount() - start) {
    ended = MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, kDeadline - waited,
                                      QS_ALLINPUT) == WAIT_OBJECT_0;
    PumpMessages();
  }
  DWORD code = static_cast<DWORD>(-1);
  if (ended) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    TerminateProcess(process.hProcess, 1);  // hung: it is ours to end
  }
  // Both handles are ours to close.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

std::string FullPath(const char* name) {
  char path[MAX_PATH] = {};
  GetFullPathNameA(name, sizeof path, path, nullptr);
  return path;
}

bool WriteFileBytes(const std::string& path, const Bytes& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

Bytes ReadFileBytes(const std::string& path) {
  Bytes bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  std::fclose(file);
  return bytes;
}

// What another program leaves on the clipboard.
struct ClipContent {
  enum Kind { Dib, Text, Nothing } kind;
  Bytes dib;
  Bytes png;  // a "PNG" block beside it, when not empty
};

ClipContent Dib(Bytes block) { return {ClipContent::Dib, std::move(block), {}}; }
ClipContent Png(Bytes file) { return {ClipContent::Dib, {}, std::move(file)}; }
ClipContent Both(Bytes block, Bytes file) {
  return {ClipContent::Dib, std::move(block), std::move(file)};
}

::testing::AssertionResult PutOnClipboard(const ClipContent& content) {
  int code = -1;
  if (content.kind == ClipContent::Dib) {
    const std::string path = FullPath("clip-put.bin"), png = FullPath("clip-put.png");
    if (!WriteFileBytes(path, content.dib) || !WriteFileBytes(png, content.png)) {
      return ::testing::AssertionFailure() << "cannot write " << path;
    }
    std::string args = content.dib.empty() ? "" : " \"" + path + "\" CF_DIB";
    if (!content.png.empty()) args += " \"" + png + "\" PNG";
    code = RunProbe("clip-put" + args);
  } else if (content.kind == ClipContent::Text) {
    code = RunProbe("clip-text hello");
  } else {
    code = RunProbe("clip-empty");
  }
  if (code == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "probe.exe (" << ProbePath() << ") gave " << code;
}

// The CF_DIB block (or the block of another format) that another program
// reads; empty when there is none.
Bytes ReadClipboardDib(const std::string& format = "CF_DIB") {
  const std::string path = FullPath("clip-get.bin");
  DeleteFileA(path.c_str());
  if (RunProbe("clip-get \"" + path + "\" " + format) != 0) return Bytes();
  return ReadFileBytes(path);
}

// -- bitmaps ----------------------------------------------------------------

struct DibShape {
  uint32_t header_bytes;  // biSize: 40, 108 or 124
  int32_t width;
  int32_t height;  // negative: rows top-down
  uint16_t bits;
  uint32_t compression;
  uint32_t clr_used;
};

uint32_t TableEntries(const DibShape& shape) {
  if (shape.bits > 8) return 0;
  return shape.clr_used != 0 ? shape.clr_used : 1u << shape.bits;
}

// A picture with no symmetry: flipped rows, swapped nibbles or bits, and
// swapped red and blue all change it. Each row ends in a run for the RLE cases.
uint8_t PictureIndex(uint32_t x, uint32_t y, uint32_t colours) {
  return static_cast<uint8_t>((x < y + 2 ? x * 5 + y * 3 : 1 + y) % colours);
}

RGBQUAD TableColour(uint32_t i) {
  return {static_cast<BYTE>(i * 7 + 1), static_cast<BYTE>(0x40 + i * 3),
          static_cast<BYTE>(0xF0 - i), 0};
}

// What the canvas palette holds before a paste: entries not taken from the
// bitmap must keep these values.
RGBQUAD MarkerColour(uint32_t i) {
  return {static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i ^ 0x55), 0};
}

void Put32(Bytes* b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) (*b)[at + k] = static_cast<uint8_t>(v >> (8 * k));
}
void Put16(Bytes* b, size_t at, uint16_t v) {
  (*b)[at] = static_cast<uint8_t>(v);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}
uint32_t Get32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Header and colour table.
Bytes DibHeader(const DibShape& shape) {
  Bytes b(shape.header_bytes, 0);
  Put32(&b, 0, shape.header_bytes);
  Put32(&b, 4, static_cast<uint32_t>(shape.width));
  Put32(&b, 8, static_cast<uint32_t>(shape.height));
  Put16(&b, 12, 1);
  Put16(&b, 14, shape.bits);
  Put32(&b, 16, shape.compression);
  Put32(&b, 32, shape.clr_used);
  for (uint32_t i = 0; i < TableEntries(shape); ++i) {
    const RGBQUAD c = TableColour(i);
    b.insert(b.end(), {c.rgbBlue, c.rgbGreen, c.rgbRed, 0});
  }
  return b;
}

uint32_t Rows(const DibShape& shape) { return shape.height < 0 ? -shape.height : shape.height; }

// Picture row y (0 = top) as indices; colours is the number of table entries.
std::vector<uint8_t> PictureRow(const DibShape& shape, uint32_t y) {
  std::vector<uint8_t> row(shape.width);
  const uint32_t colours = shape.bits <= 8 ? TableEntries(shape) : 256;
  for (int32_t x = 0; x < shape.width; ++x) row[x] = PictureIndex(x, y, colours);
  return row;
}

// One row packed at shape.bits, leftmost pixel in the high bits, padded to 4
// bytes with a filler that must not show in the picture.
Bytes PackRow(const DibShape& shape, const std::vector<uint8_t>& row) {
  const size_t stride = (static_cast<size_t>(shape.width) * shape.bits + 31) / 32 * 4;
  Bytes packed(stride, 0);
  for (size_t x = 0; x < row.size(); ++x) {
    if (shape.bits == 8) packed[x] = row[x];
    if (shape.bits == 4) packed[x / 2] |= row[x] << (x % 2 == 0 ? 4 : 0);
    if (shape.bits == 1) packed[x / 8] |= row[x] << (7 - x % 8);
  }
  const size_t used = (row.size() * shape.bits + 7) / 8;
  for (size_t i = used; i < stride; ++i) packed[i] = 0xA5;
  return packed;
}

// Run-length rows, bottom-up: even rows as runs of equal pixels, odd rows as
// one absolute run; end of line after each row, end of bitmap after the last.
Bytes EncodeRle(const DibShape& shape) {
  const bool nibbles = shape.compression == kRle4;
  Bytes out;
  const uint32_t rows = Rows(shape);
  for (uint32_t r = 0; r < rows; ++r) {
    const std::vector<uint8_t> row = PictureRow(shape, rows - 1 - r);
    if (r % 2 == 1 && row.size() >= 3) {
      out.insert(out.end(), {0, static_cast<uint8_t>(row.size())});
      Bytes data;
      for (size_t x = 0; x < row.size(); ++x) {
        if (!nibbles) {
          data.push_back(row[x]);
        } else if (x % 2 == 0) {
          data.push_back(static_cast<uint8_t>(row[x] << 4));  // high nibble first
        } else {
          data.back() |= row[x];
        }
      }
      if (data.size() % 2 == 1) data.push_back(0);
      out.insert(out.end(), data.begin(), data.end());
    } else {
      for (size_t x = 0; x < row.size();) {
        size_t n = 1;
        while (x + n < row.size() && row[x + n] == row[x] && n < 255) ++n;
        out.insert(out.end(),
                   {static_cast<uint8_t>(n), static_cast<uint8_t>(nibbles ? row[x] * 17 : row[x])});
        x += n;
      }
    }
    out.insert(out.end(), {0, static_cast<uint8_t>(r + 1 == rows ? 1 : 0)});
  }
  return out;
}

// Header, colour table and the picture's rows.
Bytes DibBlock(const DibShape& shape) {
  Bytes b = DibHeader(shape);
  if (shape.compression == kRle8 || shape.compression == kRle4) {
    const Bytes rle = EncodeRle(shape);
    b.insert(b.end(), rle.begin(), rle.end());
    return b;
  }
  const uint32_t rows = Rows(shape);
  for (uint32_t r = 0; r < rows; ++r) {
    const uint32_t y = shape.height < 0 ? r : rows - 1 - r;
    const Bytes packed = PackRow(shape, PictureRow(shape, y));
    b.insert(b.end(), packed.begin(), packed.end());
  }
  return b;
}

Bytes Cut(Bytes b, size_t bytes) {
  b.resize(b.size() - bytes);
  return b;
}

Bytes Patch32(Bytes b, size_t at, uint32_t value) {
  Put32(&b, at, value);
  return b;
}

Bytes Append(Bytes b, std::initializer_list<uint8_t> tail) {
  b.insert(b.end(), tail);
  return b;
}

// -- message boxes ------------------------------------------------------------

// What the boxes that this thread showed looked like; a timer closes each.
struct BoxWatch {
  int boxes;
  HWND last;
  std::string caption, text;
  HWND owner;
};
BoxWatch g_watch;

BOOL CALLBACK RecordBox(HWND window, LPARAM) {
  char name[16] = {};
  if (!IsWindowVisible(window) || GetClassNameA(window, name, sizeof name) == 0 ||
      std::strcmp(name, "#32770") != 0) {
    return TRUE;
  }
  if (window != g_watch.last) {
    char text[512] = {};
    ++g_watch.boxes;
    g_watch.last = window;
    g_watch.caption = CaptionOf(window);
    GetDlgItemTextA(window, 0xFFFF, text, sizeof text);
    g_watch.text = text;
    g_watch.owner = GetWindow(window, GW_OWNER);
  }
  PostMessageA(GetDlgItem(window, IDOK), BM_CLICK, 0, 0);
  return FALSE;
}

// Runs inside the box's modal loop.
void CALLBACK CloseBoxes(HWND, UINT, UINT_PTR, DWORD) {
  EnumThreadWindows(GetCurrentThreadId(), RecordBox, 0);
}

BoxWatch PasteWatched(HWND window) {
  g_watch = {};
  const UINT_PTR timer = SetTimer(nullptr, 0, 30, CloseBoxes);
  RunPasteCommand(window);
  KillTimer(nullptr, timer);
  PumpMessages();
  return g_watch;
}

// Holds the clipboard open on a thread of its own, as a busy program would.
class ClipboardHolder {
 public:
  ClipboardHolder() {
    HANDLE opened = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    release_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, opened] {
      open_ = OpenClipboard(nullptr) != 0;
      SetEvent(opened);
      WaitForSingleObject(release_, INFINITE);
      if (open_) CloseClipboard();
    });
    WaitForSingleObject(opened, INFINITE);
    CloseHandle(opened);
  }
  ~ClipboardHolder() {
    SetEvent(release_);
    thread_.join();
    CloseHandle(release_);
  }
  bool open() const { return open_; }

 private:
  HANDLE release_;
  std::thread thread_;
  bool open_ = false;
};

// -- the fixture ----------------------------------------------------------------

// The state that a refused paste must leave alone.
struct Snapshot {
  Canvas canvas;
  Bytes pixels;
  View view;
  std::string caption;
  RECT window_rect;
};

class Clipboard : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ProbePath().empty()) << "no probe.exe under DRAVO_RUN or DRAVO_BUILD";
    BuildCrcTable();  // the copy's PNG, as at start-up
    PenWidth = 1;
    EraserWidth = 16;
    ResetCanvas();
    for (uint32_t i = 0; i < 256; ++i) g_canvas.info.colours[i] = MarkerColour(i);
    g_view = {600, 704, 0, 0, {}, {}};
    window_ = CreateFramedWindow();
    SetWindowTextA(window_, "unchanged");
  }
  void TearDown() override {
    g_create_dib_section = CreateDIBSection;
    g_wait_cursor_clock = GetTickCount;
    DestroyWindow(window_);
  }

  Snapshot Take() const {
    Snapshot s;
    s.canvas = g_canvas;
    s.pixels.assign(g_canvas.pixels, g_canvas.pixels + PixelBytes(g_canvas.width, g_canvas.height));
    s.view = g_view;
    s.caption = CaptionOf(window_);
    GetWindowRect(window_, &s.window_rect);
    return s;
  }

  void ExpectUnchanged(const Snapshot& before) const {
    EXPECT_EQ(g_canvas.width, before.canvas.width);
    EXPECT_EQ(g_canvas.height, before.canvas.height);
    EXPECT_EQ(g_canvas.surface, before.canvas.surface) << "the surface was replaced";
    EXPECT_EQ(std::memcmp(&g_canvas.info, &before.canvas.info, sizeof g_canvas.info), 0)
        << "header or palette changed";
    ASSERT_EQ(g_canvas.pixels, before.canvas.pixels);
    EXPECT_EQ(std::memcmp(g_canvas.pixels, before.pixels.data(), before.pixels.size()), 0)
        << "pixels changed";
    EXPECT_EQ(std::memcmp(&g_view, &before.view, sizeof g_view), 0) << "the View changed";
    EXPECT_EQ(CaptionOf(window_), before.caption);
    RECT rect;
    GetWindowRect(window_, &rect);
    EXPECT_TRUE(EqualRect(&rect, &before.window_rect)) << "the window moved or was resized";
  }

  HWND window_ = nullptr;
};

// A 601 x 10 canvas, so the stride (604) differs from the width.
void FillTestCanvas() {
  ASSERT_TRUE(RecreateCanvas(601, 10));
  const size_t bytes = PixelBytes(601, 10);
  for (size_t i = 0; i < bytes; ++i) g_canvas.pixels[i] = static_cast<uint8_t>(i * 7 + i / 604);
  for (uint32_t i = 0; i < 256; ++i) g_canvas.info.colours[i] = TableColour(i);
}

TEST_F(Clipboard, CopyGivesTheHeaderPaletteAndPixels) {
  FillTestCanvas();
  RunCopyCommand(window_);
  EXPECT_EQ(CaptionOf(window_), StatusCaption(601, 10, "clipped."));
  EXPECT_EQ(GetClipboardOwner(), window_);

  const Bytes block = ReadClipboardDib();
  ASSERT_EQ(block.size(), 7104u) << "1064 + 604 x 10";
  const struct {
    size_t offset, bytes;
    uint32_t value;
    const char* field;
  } fields[] = {
      {0, 4, 40, "biSize"},      {4, 4, 601, "biWidth"},        {8, 4, 10, "biHeight"},
      {12, 2, 1, "biPlanes"},    {14, 2, 8, "biBitCount"},      {16, 4, 0, "biCompression"},
      {20, 4, 0, "biSizeImage"}, {24, 4, 0, "biXPelsPerMeter"}, {28, 4, 0, "biYPelsPerMeter"},
      {32, 4, 256, "biClrUsed"}, {36, 4, 16, "biClrImportant"},
  };
  for (const auto& f : fields) {
    const uint32_t value =
        f.bytes == 2 ? (block[f.offset] | block[f.offset + 1] << 8) : Get32(block, f.offset);
    EXPECT_EQ(value, f.value) << f.field;
  }
  EXPECT_EQ(std::memcmp(block.data() + 40, g_canvas.info.colours, 1024), 0) << "palette";
  EXPECT_EQ(std::memcmp(block.data() + 1064, g_canvas.pixels, 6040), 0) << "pixel rows";
}

// The block another program read goes back through that program: the same
// canvas comes back, 601 wide, not rounded.
TEST_F(Clipboard, CopyThenPasteGivesTheSameCanvas) {
  FillTestCanvas();
  const Canvas copied = g_canvas;
  const Bytes pixels(g_canvas.pixels, g_canvas.pixels + PixelBytes(601, 10));
  ASSERT_TRUE(CopyToClipboard(window_));
  const Bytes block = ReadClipboardDib();
  ASSERT_EQ(block.size(), 7104u);

  ResetCanvas();
  ASSERT_TRUE(PutOnClipboard(Dib(block)));
  const BoxWatch watch = PasteWatched(window_);
  EXPECT_EQ(watch.boxes, 0) << watch.text;
  ASSERT_EQ(g_canvas.width, 601);
  ASSERT_EQ(g_canvas.height, 10);
  EXPECT_EQ(std::memcmp(&g_canvas.info, &copied.info, sizeof copied.info), 0);
  EXPECT_EQ(std::memcmp(g_canvas.pixels, pixels.data(), pixels.size()), 0);
}

// Palette entries 0 to entries - 1 come from the bitmap, the rest are kept.
::testing::AssertionResult PaletteHolds(uint32_t entries) {
  for (uint32_t i = 0; i < 256; ++i) {
    const RGBQUAD want = i < entries ? TableColour(i) : MarkerColour(i);
    const RGBQUAD got = g_canvas.info.colours[i];
    if (std::memcmp(&got, &want, 4) != 0) {
      return ::testing::AssertionFailure()
             << "palette entry " << i << ": got b/g/r " << int(got.rgbBlue) << "/"
             << int(got.rgbGreen) << "/" << int(got.rgbRed) << ", want " << int(want.rgbBlue) << "/"
             << int(want.rgbGreen) << "/" << int(want.rgbRed);
    }
  }
  return ::testing::AssertionSuccess();
}

// The whole picture, row by row, in the canvas's bottom-up layout.
::testing::AssertionResult CanvasShows(const DibShape& shape) {
  const int32_t width = shape.width;
  const int32_t height = static_cast<int32_t>(Rows(shape));
  const uint32_t stride = (width + 3) & ~3;
  for (int32_t y = 0; y < height; ++y) {
    const std::vector<uint8_t> want = PictureRow(shape, y);
    const uint8_t* got = g_canvas.pixels + (height - 1 - y) * stride;
    if (std::memcmp(got, want.data(), width) == 0) continue;
    std::string got_text, want_text;
    for (int32_t x = 0; x < width && x < 40; ++x) {
      got_text += std::to_string(got[x]) + " ";
      want_text += std::to_string(want[x]) + " ";
    }
    return ::testing::AssertionFailure() << "picture row " << y << " (first 40 pixels)\n  got  "
                                         << got_text << "\n  want " << want_text;
  }
  return ::testing::AssertionSuccess();
}

struct PasteCase {
  const char* name;
  DibShape shape;
};

TEST_F(Clipboard, PastesEachKindOfBitmap) {
  const PasteCase cases[] = {
      {"1 bit 33 x 2", {40, 33, 2, 1, kRgb, 0}},
      {"1 bit 9 x 3 top-down", {40, 9, -3, 1, kRgb, 0}},
      {"4 bits 5 x 3", {40, 5, 3, 4, kRgb, 0}},
      {"4 bits 7 x 4, 108-byte header, 3 colours", {108, 7, 4, 4, kRgb, 3}},
      {"8 bits 601 x 4", {40, 601, 4, 8, kRgb, 0}},
      {"8 bits 6 x 5, biClrUsed 16", {40, 6, 5, 8, kRgb, 16}},
      {"8 bits 6 x 5 top-down", {40, 6, -5, 8, kRgb, 0}},
      {"8 bits 6 x 5, 124-byte header", {124, 6, 5, 8, kRgb, 0}},
      {"RLE8 6 x 5", {40, 6, 5, 8, kRle8, 0}},
      {"RLE4 5 x 3", {40, 5, 3, 4, kRle4, 0}},
  };
  for (const PasteCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCanvas();
    for (uint32_t i = 0; i < 256; ++i) g_canvas.info.colours[i] = MarkerColour(i);
    SetWindowTextA(window_, "unchanged");
    ASSERT_TRUE(PutOnClipboard(Dib(DibBlock(c.shape))));
    const BoxWatch watch = PasteWatched(window_);
    EXPECT_EQ(watch.boxes, 0) << watch.text;

    const int32_t width = c.shape.width;
    const int32_t height = static_cast<int32_t>(Rows(c.shape));
    EXPECT_EQ(g_canvas.width, width);
    EXPECT_EQ(g_canvas.height, height);
    if (g_canvas.width != width || g_canvas.height != height) continue;
    EXPECT_EQ(g_canvas.info.header.biWidth, width);
    EXPECT_EQ(g_canvas.info.header.biHeight, height);
    EXPECT_EQ(CaptionOf(window_), StatusCaption(width, height, "loaded from clipboard."));
    EXPECT_EQ(g_view.width, width);
    EXPECT_EQ(g_view.height, height);

    EXPECT_TRUE(PaletteHolds(TableEntries(c.shape)));
    EXPECT_TRUE(CanvasShows(c.shape));
  }
}

// -- true colour and PNG --------------------------------------------------------

// Colours with channels 0 or 255 (exact in 5 and 6 bits too), red and blue
// unlike, and for 24 and 32 bits one of arbitrary channels.
const uint32_t kTrueColours[] = {0xFF0000, 0x0000FF, 0x00FF00, 0xFFFF00,
                                 0x000000, 0xFFFFFF, 0x123456};

struct TrueColourShape {
  const char* name;
  DibShape shape;
  std::vector<uint32_t> masks;  // after a 40-byte header, else inside it
};

uint32_t PictureColour(const DibShape& shape, uint32_t x, uint32_t y) {
  return kTrueColours[PictureIndex(x, y, shape.bits == 16 ? 6 : 7)];
}

Bytes TrueColourBlock(const TrueColourShape& c) {
  const DibShape& shape = c.shape;
  Bytes b = DibHeader(shape);
  for (size_t i = 0; i < c.masks.size(); ++i) {
    if (40 + 4 * i + 4 > b.size()) b.resize(40 + 4 * i + 4, 0);
    Put32(&b, 40 + 4 * i, c.masks[i]);
  }
  const uint32_t rows = Rows(shape), bytes = shape.bits / 8u;
  const size_t stride = (static_cast<size_t>(shape.width) * shape.bits + 31) / 32 * 4;
  for (uint32_t r = 0; r < rows; ++r) {
    const uint32_t y = shape.height < 0 ? r : rows - 1 - r;
    Bytes row(stride, 0xA5);
    for (int32_t x = 0; x < shape.width; ++x) {
      const uint32_t rgb = PictureColour(shape, x, y);
      uint32_t v = rgb;  // 8-8-8, the fourth byte 0
      if (shape.bits == 16 && c.masks.empty()) {
        v = (rgb >> 19 & 31) << 10 | (rgb >> 11 & 31) << 5 | (rgb >> 3 & 31);
      } else if (shape.bits == 16) {
        v = (rgb >> 19 & 31) << 11 | (rgb >> 10 & 63) << 5 | (rgb >> 3 & 31);  // 5-6-5
      }
      for (uint32_t k = 0; k < bytes; ++k) row[x * bytes + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// Each pixel of the canvas shows the picture's colour.
::testing::AssertionResult CanvasShowsColours(const DibShape& shape) {
  const uint32_t height = Rows(shape);
  for (uint32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < shape.width; ++x) {
      const uint8_t index = g_canvas.pixels[PixelOffset(shape.width, height, x, y)];
      const RGBQUAD& e = g_canvas.info.colours[index];
      const uint32_t got = static_cast<uint32_t>(e.rgbRed) << 16 | e.rgbGreen << 8 | e.rgbBlue;
      if (got != PictureColour(shape, x, y)) {
        return ::testing::AssertionFailure() << "pixel " << x << ", " << y << ": got 0x" << std::hex
                                             << got << ", want 0x" << PictureColour(shape, x, y);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(Clipboard, PastesTrueColourBitmaps) {
  const TrueColourShape cases[] = {
      {"24 bits 9 x 5", {40, 9, 5, 24, kRgb, 0}, {}},
      {"24 bits 9 x 5 top-down", {40, 9, -5, 24, kRgb, 0}, {}},
      {"16 bits 5-5-5 7 x 3", {40, 7, 3, 16, kRgb, 0}, {}},
      {"16 bits 5-6-5 7 x 3 top-down", {40, 7, -3, 16, kBitfields, 0}, {0xF800, 0x07E0, 0x001F}},
      {"32 bits 601 x 3", {40, 601, 3, 32, kRgb, 0}, {}},
      {"32 bits bit fields, 124-byte header, top-down",
       {124, 6, -5, 32, kBitfields, 0},
       {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
      {"32 bits bit fields, 56-byte header",
       {56, 6, 5, 32, kBitfields, 0},
       {0xFF0000, 0xFF00, 0xFF, 0}},
  };
  for (const TrueColourShape& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCanvas();
    ASSERT_TRUE(PutOnClipboard(Dib(TrueColourBlock(c))));
    const BoxWatch watch = PasteWatched(window_);
    EXPECT_EQ(watch.boxes, 0) << watch.text;
    const int32_t height = static_cast<int32_t>(Rows(c.shape));
    ASSERT_EQ(g_canvas.width, c.shape.width);
    ASSERT_EQ(g_canvas.height, height);
    EXPECT_EQ(CaptionOf(window_), StatusCaption(c.shape.width, height, "loaded from clipboard."));
    EXPECT_TRUE(CanvasShowsColours(c.shape));
  }
}

// The PNG beside the CF_DIB is the snapshot encoder's file of the canvas,
// and a PNG alone on the clipboard (as X11 programs put one through Wine)
// pastes back to the same canvas.
TEST_F(Clipboard, CopyOffersPngAndPasteTakesIt) {
  FillTestCanvas();
  const Canvas copied = g_canvas;
  const Bytes pixels(g_canvas.pixels, g_canvas.pixels + PixelBytes(601, 10));
  ASSERT_TRUE(CopyToClipboard(window_));
  const Bytes png = ReadClipboardDib("PNG");
  ASSERT_GT(png.size(), 837u);
  PngWorkAreaPlan plan;
  ASSERT_TRUE(PlanPngWorkArea(601, 10, &plan));
  Bytes work(plan.work_bytes);
  const size_t length =
      EncodePng(g_canvas.pixels, 601, 10, CanvasPalette(), work.data(), work.size());
  EXPECT_EQ(png, Bytes(work.begin() + plan.file_offset, work.begin() + plan.file_offset + length));
  EXPECT_EQ(ReadClipboardDib().size(), 7104u) << "CF_DIB is there too";

  ResetCanvas();
  ASSERT_TRUE(PutOnClipboard(Png(png)));
  const BoxWatch watch = PasteWatched(window_);
  EXPECT_EQ(watch.boxes, 0) << watch.text;
  ASSERT_EQ(g_canvas.width, 601);
  ASSERT_EQ(g_canvas.height, 10);
  EXPECT_EQ(std::memcmp(g_canvas.info.colours, copied.info.colours, 1024), 0);
  for (size_t row = 0; row < 10; ++row) {  // a PNG holds no bytes past the last pixel
    EXPECT_EQ(std::memcmp(g_canvas.pixels + row * 604, pixels.data() + row * 604, 601), 0) << row;
  }
  EXPECT_EQ(CaptionOf(window_), StatusCaption(601, 10, "loaded from clipboard."));
}

// A canvas whose PNG the encoder hands out in several pieces: the PNG on
// the clipboard is still the snapshot encoder's file, whole and in order.
TEST_F(Clipboard, CopyOffersTheWholePngOfALargeCanvas) {
  ASSERT_TRUE(RecreateCanvas(2048, 1100));
  uint32_t seed = 2048;
  for (size_t i = 0; i < PixelBytes(2048, 1100); ++i) {
    seed = seed * 1103515245u + 12345u;
    g_canvas.pixels[i] = static_cast<uint8_t>(seed >> 16);
  }
  PngWorkAreaPlan plan;
  ASSERT_TRUE(PlanPngWorkArea(2048, 1100, &plan));
  Bytes work(plan.work_bytes);
  const size_t length =
      EncodePng(g_canvas.pixels, 2048, 1100, CanvasPalette(), work.data(), work.size());
  ASSERT_GT(length, 2 * kPngStreamOutputBytes);
  RunCopyCommand(window_);
  EXPECT_EQ(CaptionOf(window_), StatusCaption(2048, 1100, "clipped."));
  const Bytes png = ReadClipboardDib("PNG");
  ASSERT_EQ(png.size(), length);
  EXPECT_TRUE(png ==
              Bytes(work.begin() + plan.file_offset, work.begin() + plan.file_offset + length))
      << "the PNG differs from the encoder's file";
}

// -- copies on the save worker ----------------------------------------------------

// The save worker running for the window, held inside a job ahead of
// everything queued after it until Release, so that a test decides when
// the worker comes to a copy. The window hands the copies back as the
// program's does; finished save jobs (the held one) are only freed.
class HeldWorker {
 public:
  explicit HeldWorker(HWND window) : window_(window) {
    ResetEvent(release_);
    framed_proc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CopyWindowProc)));
    started_ = StartSaveWorker(window, Held);
    SaveJob* held = started_ ? MakeSaveJob(SaveJobSnapshot, 1, 1) : nullptr;
    queued_ = held != nullptr && QueueSaveJob(held);
    if (!queued_) FreeSaveJob(held);
    if (queued_) WaitForSingleObject(entered_, 60000);
  }
  ~HeldWorker() {
    Release();
    StopSaveWorker();
    StopClipboardOwner();  // as at the program's end
    SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(framed_proc_));
  }
  bool holding() const { return started_ && queued_; }
  void Release() { SetEvent(release_); }
  // No worker from here on: what it would run runs on the spot.
  void Stop() {
    Release();
    StopSaveWorker();
  }
  // Pumps until every copy queued is back and handled; false at the
  // deadline, which only a hung worker reaches.
  bool PumpUntilCopiesBack() { return PumpUntilBack(SaveJobClipboard); }
  // The same for the jobs of `kind`.
  bool PumpUntilBack(SaveJobKind kind) {
    const DWORD start = GetTickCount();
    while (OutstandingSaveJobs(kind) > 0) {
      if (GetTickCount() - start > 120000) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
      PumpMessages();
    }
    return true;
  }

 private:
  static bool Held(SaveJob*) {
    SetEvent(entered_);
    WaitForSingleObject(release_, INFINITE);
    return false;
  }
  static LRESULT CALLBACK CopyWindowProc(HWND window, UINT message, WPARAM wParam,
                                         LPARAM lParam) {
    if (message == kClipboardDoneMessage) {
      FinishClipboardCopies(window);
      return 0;
    }
    if (message == kPictureDoneMessage) {
      FinishPictureJobs(window);
      return 0;
    }
    if (message == kSaveDoneMessage) {
      while (SaveJob* job = TakeFinishedSaveJob()) FreeSaveJob(job);
      return 0;
    }
    return CallWindowProcA(framed_proc_, window, message, wParam, lParam);
  }

  HWND window_;
  bool started_ = false, queued_ = false;
  static HANDLE entered_, release_;  // auto-reset; manual-reset
  static WNDPROC framed_proc_;
};
HANDLE HeldWorker::entered_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
HANDLE HeldWorker::release_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
WNDPROC HeldWorker::framed_proc_;

// Seeded noise over the whole canvas.
void FillNoise(uint32_t seed) {
  for (size_t i = 0; i < PixelBytes(g_canvas.width, g_canvas.height); ++i) {
    seed = seed * 1103515245u + 12345u;
    g_canvas.pixels[i] = static_cast<uint8_t>(seed >> 16);
  }
}

Bytes CanvasBytes() {
  return Bytes(g_canvas.pixels, g_canvas.pixels + PixelBytes(g_canvas.width, g_canvas.height));
}

// The snapshot encoder's file of pixels in the canvas's layout with the
// canvas's palette.
Bytes EncodedFile(const Bytes& pixels, uint32_t width, uint32_t height) {
  PngWorkAreaPlan plan;
  if (!PlanPngWorkArea(width, height, &plan)) return Bytes();
  Bytes work(plan.work_bytes);
  const size_t length = EncodePng(pixels.data(), width, height, CanvasPalette(), work.data(),
                                  work.size());
  return Bytes(work.begin() + plan.file_offset, work.begin() + plan.file_offset + length);
}

// While the worker is busy the canvas changes, a second copy is asked for,
// or another program sets the clipboard: what the clipboard holds once the
// copies are back, and how many times the program set it meanwhile (told
// by the clipboard's sequence number, which one set moves by a fixed step).
TEST_F(Clipboard, CopiesOnTheWorkerSetTheCanvasAtTheKey) {
  const Bytes other = DibBlock({40, 5, 3, 4, kRgb, 0});
  FillTestCanvas();
  const DWORD unset = GetClipboardSequenceNumber();
  ASSERT_TRUE(CopyToClipboard(window_));
  const DWORD one_set = GetClipboardSequenceNumber() - unset;
  ASSERT_GT(one_set, 0u);
  enum Meanwhile { CanvasChanges, SecondCopy, OtherProgramSets };
  const struct {
    const char* name;
    Meanwhile meanwhile;
    const char* caption;
    DWORD sets;
  } cases[] = {
      {"the canvas changes after the key", CanvasChanges, "clipped.", 1},
      {"a second copy of the changed canvas: the first is never set", SecondCopy, "clipped.", 1},
      {"another program sets the clipboard after the key", OtherProgramSets, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(RecreateCanvas(601, 40));
    FillNoise(601);
    const Bytes first = CanvasBytes();
    ASSERT_TRUE(PutOnClipboard({ClipContent::Nothing, {}, {}}));  // no earlier case's copy
    SetWindowTextA(window_, "unchanged");
    HeldWorker worker(window_);
    ASSERT_TRUE(worker.holding());
    RunCopyCommand(window_);
    EXPECT_EQ(CaptionOf(window_), "unchanged") << "the copy did not wait for the worker";
    FillNoise(40);  // strokes go on meanwhile
    const Bytes second = CanvasBytes();
    if (c.meanwhile == SecondCopy) RunCopyCommand(window_);
    if (c.meanwhile == OtherProgramSets) {
      ASSERT_TRUE(PutOnClipboard(Dib(other)));
    }
    const DWORD released = GetClipboardSequenceNumber();
    worker.Release();
    ASSERT_TRUE(worker.PumpUntilCopiesBack());
    EXPECT_EQ(GetClipboardSequenceNumber() - released, c.sets * one_set) << "sets of " << one_set;

    const Bytes& want = c.meanwhile == SecondCopy ? second : first;
    const Bytes dib = ReadClipboardDib();
    if (c.caption == nullptr) {
      EXPECT_EQ(CaptionOf(window_), "Dravo v0.15 clip failed.");
      EXPECT_EQ(dib, other) << "the other program's block was replaced";
      continue;
    }
    EXPECT_EQ(CaptionOf(window_), StatusCaption(601, 40, c.caption));
    ASSERT_EQ(dib.size(), 1064 + want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), dib.begin() + 1064))
        << "not the canvas at the key";
    EXPECT_TRUE(ReadClipboardDib("PNG") == EncodedFile(want, 601, 40))
        << "the PNG is not the canvas at the key";
  }
}

// When the PNG's block cannot be had but the bitmap's can, the bitmap alone
// is copied and the caption says so. The canvas is copied at the key, then
// the worker finds the address space cut up as it makes the blocks.
TEST_F(Clipboard, CopyWithoutRoomForThePngSaysBitmapOnly) {
  ASSERT_TRUE(RecreateCanvas(4096, 4096));
  FillNoise(4096);  // noise: its PNG is as large as the bitmap
  const Bytes pixels = CanvasBytes();
  {
    HeldWorker worker(window_);
    ASSERT_TRUE(worker.holding());
    RunCopyCommand(window_);
    {
      // One range for the bitmap's block (20 MiB), the rest in 4 MiB pieces.
      const CutUpAddressSpace cut(4u << 20, 40, 5);
      ASSERT_LT(CutUpAddressSpace::LargestFree(), 2 * PixelBytes(4096, 4096));
      worker.Release();
      ASSERT_TRUE(worker.PumpUntilCopiesBack());
    }
  }
  EXPECT_EQ(CaptionOf(window_), StatusCaption(4096, 4096, "clipped, bitmap only."));
  EXPECT_TRUE(ReadClipboardDib("PNG").empty()) << "a PNG was offered";
  const Bytes dib = ReadClipboardDib();
  ASSERT_EQ(dib.size(), 1064 + pixels.size());
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), dib.begin() + 1064)) << "not the canvas";
}

// A usable CF_DIB wins over the PNG beside it; one that cannot be used
// gives way to it.
TEST_F(Clipboard, PngStandsInForAnUnusableDib) {
  FillTestCanvas();
  ASSERT_TRUE(CopyToClipboard(window_));
  const Bytes png = ReadClipboardDib("PNG");
  const DibShape small = {40, 5, 3, 4, kRgb, 0};
  const struct {
    const char* name;
    Bytes dib;
    int32_t width;
  } cases[] = {
      {"usable CF_DIB", DibBlock(small), 5},
      {"64-bit CF_DIB", DibBlock({40, 4, 4, 64, kRgb, 0}), 601},
      {"JPEG in a CF_DIB", DibBlock({40, 4, 4, 24, 4, 0}), 601},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCanvas();
    ASSERT_TRUE(PutOnClipboard(Both(c.dib, png)));
    const BoxWatch watch = PasteWatched(window_);
    EXPECT_EQ(watch.boxes, 0) << watch.text;
    EXPECT_EQ(g_canvas.width, c.width);
  }
}

// The wait cursor's clock, set by the test.
DWORD g_now;
DWORD WINAPI TestClock() { return g_now; }

// A conversion that runs late brings up the wait cursor, at its first tick
// once the delay has passed (the clock may wrap meanwhile), and the cursor of
// before comes back at its end.
TEST_F(Clipboard, LateConversionShowsTheWaitCursor) {
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW), wait = LoadCursorA(nullptr, IDC_WAIT);
  const struct {
    DWORD start, elapsed;
    bool late;
  } kCases[] = {
      {1000, 0, false},
      {1000, kWaitCursorDelayMs - 1, false},
      {1000, kWaitCursorDelayMs, true},
      {1000, 60000, true},
      {0xFFFFFF00u, kWaitCursorDelayMs - 1, false},
      {0xFFFFFF00u, kWaitCursorDelayMs, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "started at " << c.start << ", " << c.elapsed << " ms");
    SetCursor(arrow);
    g_wait_cursor_clock = TestClock;
    g_now = c.start;
    WaitCursor watch = StartWaitCursor();
    g_now = c.start + c.elapsed;
    TickWaitCursor(&watch);
    EXPECT_EQ(GetCursor(), c.late ? wait : arrow);
    g_now += kWaitCursorDelayMs;  // past the delay in every case: shown, and shown once
    TickWaitCursor(&watch);
    EXPECT_EQ(GetCursor(), wait);
    EndWaitCursor(&watch);
    g_wait_cursor_clock = GetTickCount;
    EXPECT_EQ(GetCursor(), arrow);
  }
}

struct RefusedCase {
  const char* name;
  ClipContent content;
  const char* text;
};

TEST_F(Clipboard, RefusedPastesShowTheirBoxAndChangeNothing) {
  const RefusedCase cases[] = {
      {"64 bits", Dib(DibBlock({40, 4, 4, 64, kRgb, 0})), kTooManyColours},
      {"48 bits", Dib(DibBlock({40, 4, 4, 48, kRgb, 0})), kTooManyColours},
      {"24 bits, JPEG", Dib(DibBlock({40, 4, 4, 24, 4, 0})), kNoDib},
      {"32 bits, PNG", Dib(DibBlock({40, 4, 4, 32, 5, 0})), kNoDib},
      {"16 bits, bit fields, no masks", Dib(DibBlock({40, 4, 4, 16, kBitfields, 0})), kNoDib},
      {"24 bits, last row cut", Dib(Cut(DibBlock({40, 5, 3, 24, kRgb, 0}), 1)), kNoDib},
      {"a PNG that is not one, and no CF_DIB", Png(Bytes{0x89, 'P', 'N', 'G', 1, 2, 3}), kNoDib},
      {"64 bits, and a PNG that is not one", Both(DibBlock({40, 4, 4, 64, kRgb, 0}), Bytes{1, 2}),
       kTooManyColours},
      {"0 bits", Dib(DibBlock({40, 4, 4, 0, kRgb, 0})), kNoDib},
      {"2 bits", Dib(DibBlock({40, 4, 4, 2, kRgb, 0})), kNoDib},
      {"3 bits", Dib(DibBlock({40, 4, 4, 3, kRgb, 0})), kNoDib},
      {"5 bits", Dib(DibBlock({40, 4, 4, 5, kRgb, 0})), kNoDib},
      {"6 bits", Dib(DibBlock({40, 4, 4, 6, kRgb, 0})), kNoDib},
      {"7 bits", Dib(DibBlock({40, 4, 4, 7, kRgb, 0})), kNoDib},
      {"8 bits, bit fields", Dib(DibBlock({40, 4, 4, 8, kBitfields, 0})), kNoDib},
      {"8 bits, JPEG", Dib(DibBlock({40, 4, 4, 8, 4, 0})), kNoDib},
      {"4 bits, RLE8", Dib(DibBlock({40, 4, 4, 4, kRle8, 0})), kNoDib},
      {"8 bits, RLE4", Dib(DibBlock({40, 4, 4, 8, kRle4, 0})), kNoDib},
      {"RLE8 top-down", Dib(DibBlock({40, 6, -5, 8, kRle8, 0})), kNoDib},
      {"biSize 12", Dib(Patch32(DibBlock({40, 4, 4, 8, kRgb, 0}), 0, 12)), kNoDib},
      {"biSize 64", Dib(Patch32(DibBlock({40, 4, 4, 8, kRgb, 0}), 0, 64)), kNoDib},
      {"shorter than its header", Dib(Cut(DibHeader({40, 4, 4, 8, kRgb, 0}), 1024 + 1)), kNoDib},
      {"colour table cut", Dib(Cut(DibHeader({40, 4, 4, 8, kRgb, 0}), 4)), kNoDib},
      {"last row cut", Dib(Cut(DibBlock({40, 16, 16, 8, kRgb, 0}), 1)), kNoDib},
      {"1 bit, last row cut", Dib(Cut(DibBlock({40, 33, 2, 1, kRgb, 0}), 1)), kNoDib},
      {"RLE8 without data", Dib(DibHeader({40, 6, 5, 8, kRle8, 0})), kNoDib},
      {"width 0", Dib(DibHeader({40, 0, 4, 8, kRgb, 0})), kSurfaceFailed},
      {"height 0", Dib(DibHeader({40, 4, 0, 8, kRgb, 0})), kSurfaceFailed},
      {"width -4", Dib(Patch32(DibBlock({40, 4, 4, 8, kRgb, 0}), 4, static_cast<uint32_t>(-4))),
       kSurfaceFailed},
      {"width 65536", Dib(Append(DibHeader({40, 65536, 1, 8, kRle8, 0}), {0, 1})), kSurfaceFailed},
      {"height 65536", Dib(Append(DibHeader({40, 1, 65536, 8, kRle8, 0}), {0, 1})), kSurfaceFailed},
      {"height -65536", Dib(DibHeader({40, 1, -65536, 1, kRgb, 0})), kSurfaceFailed},
      {"65535 x 65535, more than can be addressed",
       Dib(Append(DibHeader({40, 65535, 65535, 8, kRle8, 0}), {0, 1})), kSurfaceFailed},
      {"empty clipboard", {ClipContent::Nothing, {}, {}}, kNoDib},
      {"text only", {ClipContent::Text, {}, {}}, kNoDib},
  };
  ASSERT_TRUE(RecreateCanvas(37, 9));
  for (size_t i = 0; i < PixelBytes(37, 9); ++i) g_canvas.pixels[i] = static_cast<uint8_t>(i);
  FitView(window_);
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(PutOnClipboard(c.content));
    const Snapshot before = Take();
    const BoxWatch watch = PasteWatched(window_);
    EXPECT_EQ(watch.boxes, 1);
    EXPECT_EQ(watch.text, c.text);
    EXPECT_EQ(watch.caption, kErrorCaption);
    EXPECT_EQ(watch.owner, window_) << "the box is owned by the window";
    ExpectUnchanged(before);
  }
}

Bytes CanvasPixels() {
  GdiFlush();
  return Bytes(g_canvas.pixels, g_canvas.pixels + PixelBytes(g_canvas.width, g_canvas.height));
}

// The rectangle [left, right) x [top, bottom) drawn as a command draws one,
// its step recorded first.
void DrawRectangleStep(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t value) {
  RecordRectangleStep(left, top, right, bottom);
  GdiFlush();
  for (int32_t y = top; y < bottom; ++y) {
    for (int32_t x = left; x < right; ++x) {
      g_canvas.pixels[PixelOffset(g_canvas.width, g_canvas.height, x, y)] = value;
    }
  }
}

// A 5 x 3 PNG file of the program's own, with the canvas's palette.
Bytes SmallPng() {
  Bytes rows(PixelBytes(5, 3));
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 3);
  PngWorkAreaPlan plan;
  if (!PlanPngWorkArea(5, 3, &plan)) return Bytes();
  Bytes work(plan.work_bytes);
  const size_t length = EncodePng(rows.data(), 5, 3, CanvasPalette(), work.data(), work.size());
  return Bytes(work.begin() + plan.file_offset, work.begin() + plan.file_offset + length);
}

// A picture that could be pasted, but no surface can be made for it: the
// box says so, the canvas stays as it was, and so do the steps to undo and
// to redo (the refused paste is no step of its own).
TEST_F(Clipboard, PasteWithoutASurfaceKeepsTheCanvasAndItsSteps) {
  const Bytes png = SmallPng();
  ASSERT_FALSE(png.empty());
  const struct {
    const char* name;
    ClipContent content;
  } cases[] = {
      {"8 bits", Dib(DibBlock({40, 6, 5, 8, kRgb, 0}))},
      {"24 bits", Dib(TrueColourBlock({"", {40, 9, 5, 24, kRgb, 0}, {}}))},
      {"a PNG alone", Png(png)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCanvas();
    const Bytes blank = CanvasPixels();
    DrawRectangleStep(10, 10, 50, 40, 3);
    const Bytes first = CanvasPixels();
    DrawRectangleStep(20, 5, 90, 30, 7);
    const Bytes second = CanvasPixels();
    RunUndoCommand(window_);
    ASSERT_EQ(CaptionOf(window_), StatusCaption(600, 704, "undone."));
    ASSERT_TRUE(CanvasPixels() == first);
    ASSERT_TRUE(PutOnClipboard(c.content));
    const Snapshot before = Take();

    g_create_dib_section = RefuseSurface;
    const BoxWatch watch = PasteWatched(window_);
    g_create_dib_section = CreateDIBSection;
    EXPECT_EQ(watch.boxes, 1);
    EXPECT_EQ(watch.text, kSurfaceFailed);
    EXPECT_EQ(watch.caption, kErrorCaption);
    EXPECT_EQ(watch.owner, window_);
    ExpectUnchanged(before);

    const struct {
      void (*command)(HWND);
      const char* message;
      const Bytes* canvas;
    } steps[] = {
        {RunRedoCommand, "redone.", &second},         {RunRedoCommand, "nothing to redo.", &second},
        {RunUndoCommand, "undone.", &first},          {RunUndoCommand, "undone.", &blank},
        {RunUndoCommand, "nothing to undo.", &blank},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.message);
      step.command(window_);
      EXPECT_EQ(CaptionOf(window_), StatusCaption(600, 704, step.message));
      EXPECT_TRUE(CanvasPixels() == *step.canvas);
    }
  }
}

// Another program holds the clipboard open: the copy says so in the caption
// and leaves the clipboard as it was; the paste shows its box. Both on the
// spot and on the worker, where the copy would only be offered.
TEST_F(Clipboard, BusyClipboardFailsBothWays) {
  const Bytes other = DibBlock({40, 5, 3, 4, kRgb, 0});
  for (const bool on_worker : {false, true}) {
    SCOPED_TRACE(on_worker ? "on the worker" : "on the spot");
    ASSERT_TRUE(PutOnClipboard(Dib(other)));
    SetWindowTextA(window_, "unchanged");
    const Snapshot before = Take();
    {
      HeldWorker worker(window_);
      if (on_worker) {
        ASSERT_TRUE(worker.holding());
        worker.Release();
      } else {
        worker.Stop();
      }
      ClipboardHolder holder;
      ASSERT_TRUE(holder.open());
      if (!on_worker) {
        EXPECT_FALSE(CopyToClipboard(window_));
      }
      RunCopyCommand(window_);
      ASSERT_TRUE(worker.PumpUntilCopiesBack());
      EXPECT_EQ(CaptionOf(window_), "Dravo v0.15 clip failed.");

      SetWindowTextA(window_, "unchanged");
      g_watch = {};
      const UINT_PTR timer = SetTimer(nullptr, 0, 30, CloseBoxes);
      RunPasteCommand(window_);
      const bool back = worker.PumpUntilBack(SaveJobPicture);
      KillTimer(nullptr, timer);
      ASSERT_TRUE(back);
      EXPECT_EQ(g_watch.boxes, 1);
      EXPECT_EQ(g_watch.text, kCannotOpen);
      EXPECT_EQ(g_watch.caption, kErrorCaption);
      EXPECT_EQ(g_watch.owner, window_);
      ExpectUnchanged(before);
    }
    EXPECT_EQ(ReadClipboardDib(), other) << "the other program's block is still there";
  }
}

// A copy on the worker is offered and handed over when read: the program's
// own paste reads it back (the worker asks the clipboard's thread for it),
// another program reads it while the program runs, and what nobody read is
// still on the clipboard once the program's threads have ended.
TEST_F(Clipboard, OfferedCopyIsReadByThePasteAndStaysAfterTheEnd) {
  enum Reader { OwnPaste, OtherProgram, NobodyUntilTheEnd };
  const struct {
    const char* name;
    Reader reader;
  } cases[] = {
      {"the program's own paste", OwnPaste},
      {"another program, while the program runs", OtherProgram},
      {"nobody until the end", NobodyUntilTheEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(RecreateCanvas(601, 40));
    FillNoise(601);
    const Bytes copied = CanvasBytes();
    ASSERT_TRUE(PutOnClipboard({ClipContent::Nothing, {}, {}}));
    Bytes dib, png;
    {
      HeldWorker worker(window_);
      ASSERT_TRUE(worker.holding());
      worker.Release();
      RunCopyCommand(window_);
      ASSERT_TRUE(worker.PumpUntilCopiesBack());
      EXPECT_EQ(CaptionOf(window_), StatusCaption(601, 40, "clipped."));
      EXPECT_NE(GetClipboardOwner(), window_) << "owned by the clipboard's own window";
      if (c.reader == OwnPaste) {
        FillNoise(40);
        RunPasteCommand(window_);
        ASSERT_TRUE(worker.PumpUntilBack(SaveJobPicture));
        EXPECT_EQ(CaptionOf(window_), StatusCaption(601, 40, "loaded from clipboard."));
        EXPECT_TRUE(CanvasBytes() == copied) << "the paste is not the copy";
      }
      if (c.reader == OtherProgram) {
        dib = ReadClipboardDib();
        png = ReadClipboardDib("PNG");
      }
    }
    if (c.reader != OtherProgram) {
      dib = ReadClipboardDib();
      png = ReadClipboardDib("PNG");
    }
    ASSERT_EQ(dib.size(), 1064 + copied.size());
    EXPECT_TRUE(std::equal(copied.begin(), copied.end(), dib.begin() + 1064)) << "not the copy";
    EXPECT_TRUE(png == EncodedFile(copied, 601, 40)) << "the PNG is not the copy's";
  }
}

// The window's pixel at (x, y) of the client area, as a palette index of the
// large picture below (blue = index, green = 255 - index).
int ShownIndex(HWND window, int x, int y) {
  HDC dc = GetDC(window);
  const COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(window, dc);
  if (GetBValue(c) + GetGValue(c) != 255 || GetRValue(c) != 0x80) return -1;
  return GetBValue(c);
}

TEST_F(Clipboard, LargePasteGetsScrollBarsThatScroll) {
  const int32_t width = GetSystemMetrics(SM_CXSCREEN) + 121;
  const int32_t height = GetSystemMetrics(SM_CYSCREEN) + 77;
  Bytes block = DibHeader({40, width, height, 8, kRgb, 0});
  for (uint32_t i = 0; i < 256; ++i) {
    const uint8_t entry[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 0x80, 0};
    std::memcpy(&block[40 + 4 * i], entry, 4);
  }
  const uint32_t stride = (width + 3) & ~3;
  for (int32_t r = 0; r < height; ++r) {
    const int32_t y = height - 1 - r;
    for (uint32_t x = 0; x < stride; ++x) block.push_back(static_cast<uint8_t>(x + 3 * y));
  }
  ASSERT_TRUE(PutOnClipboard(Dib(block)));
  const BoxWatch watch = PasteWatched(window_);
  ASSERT_EQ(watch.boxes, 0) << watch.text;
  EXPECT_EQ(CaptionOf(window_), StatusCaption(width, height, "loaded from clipboard."));

  const LONG style = GetWindowLongA(window_, GWL_STYLE);
  EXPECT_TRUE(style & WS_HSCROLL) << "style 0x" << std::hex << style;
  EXPECT_TRUE(style & WS_VSCROLL) << "style 0x" << std::hex << style;
  RECT client;
  GetClientRect(window_, &client);
  EXPECT_EQ(client.right, g_view.width);
  EXPECT_EQ(client.bottom, g_view.height);
  EXPECT_LT(g_view.width, width);
  EXPECT_LT(g_view.height, height);

  // A paint, as the paste asked for, loads the colour table.
  InvalidateRect(window_, nullptr, FALSE);
  MainWindowProc(window_, WM_PAINT, 0, 0);
  PumpMessages();
  EXPECT_EQ(ShownIndex(window_, 0, 0), 0);
  const int last_x = width - g_view.width;
  const struct {
    UINT message;
    WPARAM wParam;
    int x, y;  // the offsets after it
  } steps[] = {
      {WM_KEYDOWN, 'S', 48, 0},
      {WM_KEYDOWN, 'Z', 48, 48},
      {WM_KEYDOWN, 'A', 0, 48},
      {WM_KEYDOWN, 'W', 0, 0},
      {WM_HSCROLL, SB_LINEDOWN, 1, 0},
      {WM_VSCROLL, SB_LINEDOWN, 1, 1},
      {WM_HSCROLL, SB_PAGEDOWN, std::min(1 + g_view.width, last_x), 1},
      {WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 40), std::min(1 + g_view.width, last_x), 40},
      {WM_HSCROLL, SB_TOP, 0, 40},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message()
                 << "message 0x" << std::hex << step.message << " wParam 0x" << step.wParam);
    MainWindowProc(window_, step.message, step.wParam, 0);
    EXPECT_EQ(g_view.horizontal_offset, step.x);
    EXPECT_EQ(g_view.vertical_offset, step.y);
    // The window's bottom may lie below the screen, where nothing can be read.
    for (POINT p : {POINT{0, 0}, POINT{17, 5}, POINT{g_view.width - 1, 300}}) {
      EXPECT_EQ(ShownIndex(window_, p.x, p.y), (step.x + p.x + 3 * (step.y + p.y)) & 0xFF)
          << "client pixel " << p.x << ", " << p.y;
    }
  }
}

}  // namespace
