// Snapshot saving in a real folder: the choice of the next name
// from the files' last-write times, the saved file, and the cases where a
// save must fail and leave every file as it was.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "canvas/canvas_win32.h"
#include "export/png_encoder.h"
#include "export/snapshot_name.h"
#include "export/snapshot_win32.h"
#include "file_support.h"
#include "window_support.h"

namespace {

// 2020-01-01 plus `seconds`, as a FILETIME.
FILETIME TimeAt(int seconds) {
  const ULONGLONG ticks = 132223104000000000ULL + static_cast<ULONGLONG>(seconds) * 10000000ULL;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

bool SetWriteTime(const char* name, int seconds) {
  // FILE_FLAG_BACKUP_SEMANTICS opens folders too.
  HANDLE entry = CreateFileA(name, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (entry == INVALID_HANDLE_VALUE) return false;
  const FILETIME time = TimeAt(seconds);
  const bool set = SetFileTime(entry, nullptr, nullptr, &time) != FALSE;
  CloseHandle(entry);
  return set;
}

bool MakeFile(const char* name, const std::string& content, int seconds) {
  HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written,
                            nullptr) != FALSE &&
                  written == content.size();
  CloseHandle(file);
  return ok && SetWriteTime(name, seconds);
}

bool MakeFolder(const char* name, int seconds) {
  return CreateDirectoryA(name, nullptr) != FALSE && SetWriteTime(name, seconds);
}

// Every entry under `folder` ("" for the current one), with its read-only
// and folder attributes and, for files, the bytes.
void ListTree(const std::string& folder, std::map<std::string, std::string>* entries) {
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((folder.empty() ? "*" : folder + "\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    const std::string path = folder.empty() ? name : folder + "\\" + name;
    const bool is_folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool read_only = (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    std::string value = std::string(is_folder ? "folder" : "file") + (read_only ? " ro" : "");
    if (is_folder) {
      ListTree(path, entries);
    } else {
      value += ": " + ReadWholeFile(path);
    }
    (*entries)[path] = value;
  } while (FindNextFileA(find, &entry) != FALSE);
  FindClose(find);
}

std::map<std::string, std::string> CurrentTree() {
  std::map<std::string, std::string> entries;
  ListTree("", &entries);
  return entries;
}

void RemoveTree(const std::string& folder);

void RemoveContents(const std::string& folder) {
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = entry.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = folder + "\\" + name;
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveTree(path);
      } else {
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(find, &entry) != FALSE);
    FindClose(find);
  }
}

void RemoveTree(const std::string& folder) {
  RemoveContents(folder);
  SetFileAttributesA(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryA(folder.c_str());
}

// Each test runs in a fresh folder of its own, made the current directory.
class SnapshotFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildCrcTable();
    ASSERT_GT(GetCurrentDirectoryA(sizeof saved_directory_, saved_directory_), 0u);
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    folder_ = std::string(temp) + "dravo_snapshot_" + std::to_string(GetCurrentProcessId()) +
              "_" + std::to_string(GetTickCount());
    ASSERT_NE(CreateDirectoryA(folder_.c_str(), nullptr), FALSE) << folder_;
    ASSERT_NE(SetCurrentDirectoryA(folder_.c_str()), FALSE) << folder_;
  }
  void TearDown() override {
    SetCurrentDirectoryA(saved_directory_);
    if (!folder_.empty()) RemoveTree(folder_);
  }
  // Empties the current folder between the cases of a table (the folder
  // itself cannot go while it is the current directory).
  void EmptyFolder() {
    RemoveContents(folder_);
    ASSERT_TRUE(CurrentTree().empty());
  }

  char saved_directory_[MAX_PATH] = {};
  std::string folder_;
};

class SnapshotSearch : public SnapshotFolder {};

// A hidden window with the default procedure: it only has to hold the
// caption that ShowStatus sets (a shown one costs Wine two seconds).
HWND CreateCaptionWindow() {
  static const char kClass[] = "DravoSnapshotTestWindow";
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = DefWindowProcA;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = kClass;
  RegisterClassA(&window_class);  // fails harmlessly once registered
  return CreateWindowExA(0, kClass, "before", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                         nullptr, GetModuleHandleA(nullptr), nullptr);
}

class SnapshotSave : public SnapshotFolder {
 protected:
  void SetUp() override {
    SnapshotFolder::SetUp();
    ResetCanvas();
    window_ = CreateCaptionWindow();
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (window_ != nullptr) DestroyWindow(window_);
    PumpMessages();
    ResetCanvas();
    SnapshotFolder::TearDown();
  }
  HWND window_ = nullptr;
};

struct Entry {
  const char* name;
  int seconds;
  bool folder;
};

bool MakeEntry(const Entry& entry) {
  return entry.folder ? MakeFolder(entry.name, entry.seconds)
                      : MakeFile(entry.name, std::string("old ") + entry.name, entry.seconds);
}

TEST_F(SnapshotSearch, NewestEntryDecides) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    const char* next;
  };
  const Case kCases[] = {
      {"empty folder", {}, "_0000.PNG"},
      {"0..4, 4 newest",
       {{"_0004.PNG", 50, false}, {"_0000.PNG", 10, false}, {"_0001.PNG", 20, false},
        {"_0002.PNG", 30, false}, {"_0003.PNG", 40, false}},
       "_0005.PNG"},
      {"newest decides, not highest", {{"_0010.PNG", 10, false}, {"_0003.PNG", 20, false}},
       "_0004.PNG"},
      {"999 newest wraps", {{"_0000.PNG", 10, false}, {"_0999.PNG", 20, false}}, "_0000.PNG"},
      {"non-digits ignored",
       {{"_0002.PNG", 10, false}, {"_0A12.PNG", 90, false}, {"_01.PNG", 90, false},
        {"_0009.txt", 90, false}},
       "_0003.PNG"},
      {"lower-case name counts", {{"_0001.PNG", 10, false}, {"_0007.png", 20, false}},
       "_0008.PNG"},
      {"folders count alike", {{"_0001.PNG", 10, false}, {"_0020.PNG", 20, true}}, "_0021.PNG"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EmptyFolder();
    for (const Entry& e : c.entries) ASSERT_TRUE(MakeEntry(e)) << e.name;
    char name[kSnapshotNameBytes] = {};
    NextSnapshotName(name);
    EXPECT_STREQ(name, c.next);
  }
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

TEST_F(SnapshotSave, SavesTheNextNameAndShowsIt) {
  GdiFlush();
  for (int x = 0; x < 100; ++x) g_canvas.pixels[PixelOffset(600, 704, x, x / 2)] = 1;
  const std::string expected = EncodeCanvas();
  ASSERT_FALSE(expected.empty());

  SaveSnapshot(window_);
  std::map<std::string, std::string> want = {{"_0000.PNG", "file: " + expected}};
  EXPECT_EQ(CurrentTree(), want);
  EXPECT_TRUE(Contains(CaptionOf(window_), "saved _0000.PNG")) << CaptionOf(window_);

  SaveSnapshot(window_);
  want["_0001.PNG"] = "file: " + expected;
  EXPECT_EQ(CurrentTree(), want);
  EXPECT_TRUE(Contains(CaptionOf(window_), "saved _0001.PNG")) << CaptionOf(window_);
}

// After the wrap the oldest file of the ring is replaced whole.
TEST_F(SnapshotSave, ReplacesAnOrdinaryFileAfterTheWrap) {
  ASSERT_TRUE(MakeFile("_0000.PNG", "old zero", 10));
  ASSERT_TRUE(MakeFile("_0999.PNG", "old 999", 20));
  SaveSnapshot(window_);
  const std::map<std::string, std::string> want = {{"_0000.PNG", "file: " + EncodeCanvas()},
                                                   {"_0999.PNG", "file: old 999"}};
  EXPECT_EQ(CurrentTree(), want);
  EXPECT_TRUE(Contains(CaptionOf(window_), "saved _0000.PNG")) << CaptionOf(window_);
}

// A read-only file or a folder of the chosen name is never replaced: the
// save fails, every entry stays as it was, and no temporary file is left.
TEST_F(SnapshotSave, NeverReplacesReadOnlyFilesOrFolders) {
  struct Case {
    const char* what;
    bool folder;
    bool read_only;
  };
  static const Case kCases[] = {
      {"read-only file", false, true},
      {"folder", true, false},
      {"read-only folder", true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EmptyFolder();
    ASSERT_TRUE(MakeFile("_0005.PNG", "old five", 20));
    ASSERT_TRUE(MakeEntry({"_0006.PNG", 10, c.folder}));  // older: the one chosen
    if (c.folder) {  // a file inside, then the folder's time set again
      ASSERT_TRUE(MakeFile("_0006.PNG\\inside.txt", "inside", 5));
      ASSERT_TRUE(SetWriteTime("_0006.PNG", 10));
    }
    if (c.read_only) {
      ASSERT_NE(SetFileAttributesA("_0006.PNG", FILE_ATTRIBUTE_READONLY), FALSE);
    }
    char name[kSnapshotNameBytes] = {};
    NextSnapshotName(name);
    ASSERT_STREQ(name, "_0006.PNG");
    const std::map<std::string, std::string> before = CurrentTree();
    SetWindowTextA(window_, "before");

    SaveSnapshot(window_);
    EXPECT_EQ(CurrentTree(), before);
    const std::string caption = CaptionOf(window_);
    EXPECT_TRUE(Contains(caption, "save failed.")) << caption;
    EXPECT_FALSE(Contains(caption, "saved")) << caption;
    SetFileAttributesA("_0006.PNG", FILE_ATTRIBUTE_NORMAL);
  }
}

// -- a save that fails inside --------------------------------------------

// Which file call of the save fails, and how.
enum FileFault {
  TempNameRefused,    // GetTempFileNameA: no temporary file made
  NothingWritten,     // WriteFile fails at once (a full disk)
  WriteFailsHalfway,  // half the bytes written, then WriteFile fails
  ShortWrite,         // WriteFile succeeds with half the bytes written
  FlushFails,         // everything written, FlushFileBuffers fails
  MoveRefused,        // the whole file flushed, MoveFileExA refuses
};

FileFault g_fault;
int g_faults_hit;  // how often the armed fault was reached

UINT WINAPI FaultyTempName(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR name) {
  if (g_fault != TempNameRefused) return GetTempFileNameA(folder, prefix, unique, name);
  ++g_faults_hit;
  SetLastError(ERROR_ACCESS_DENIED);
  return 0;
}

BOOL WINAPI FaultyWrite(HANDLE file, LPCVOID bytes, DWORD length, LPDWORD written,
                        LPOVERLAPPED overlapped) {
  switch (g_fault) {
    case NothingWritten:
      ++g_faults_hit;
      *written = 0;
      SetLastError(ERROR_DISK_FULL);
      return FALSE;
    case WriteFailsHalfway:
    case ShortWrite:
      ++g_faults_hit;
      if (WriteFile(file, bytes, length / 2, written, overlapped) == FALSE) return FALSE;
      if (g_fault == ShortWrite) return TRUE;
      SetLastError(ERROR_DISK_FULL);
      return FALSE;
    default: return WriteFile(file, bytes, length, written, overlapped);
  }
}

BOOL WINAPI FaultyFlush(HANDLE file) {
  if (g_fault != FlushFails) return FlushFileBuffers(file);
  ++g_faults_hit;
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}

BOOL WINAPI FaultyMove(LPCSTR from, LPCSTR to, DWORD flags) {
  if (g_fault != MoveRefused) return MoveFileExA(from, to, flags);
  ++g_faults_hit;
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Each fault, with no file of the chosen name and with an older snapshot of
// that name to replace: "save failed.", every file as it was and no
// temporary file left; once the disk is well again the same name is saved.
TEST_F(SnapshotSave, FailureInsideTheWriteChangesNoFile) {
  static const struct {
    const char* what;
    FileFault fault;
  } kFaults[] = {
      {"no temporary name", TempNameRefused},
      {"nothing written", NothingWritten},
      {"write fails halfway", WriteFailsHalfway},
      {"short write", ShortWrite},
      {"flush fails", FlushFails},
      {"move refused", MoveRefused},
  };
  const SnapshotFileCalls system_calls = g_snapshot_file_calls;
  for (int x = 0; x < 100; ++x) g_canvas.pixels[PixelOffset(600, 704, x, 3 + x / 3)] = 1;
  const std::string encoded = "file: " + EncodeCanvas();
  for (const auto& f : kFaults) {
    for (bool replacing : {false, true}) {
      SCOPED_TRACE(testing::Message() << f.what << (replacing ? ", replacing _0006.PNG" : ""));
      EmptyFolder();
      if (replacing) {
        ASSERT_TRUE(MakeFile("_0005.PNG", "old five", 20));
        ASSERT_TRUE(MakeFile("_0006.PNG", "old six", 10));  // the oldest: chosen next
      }
      const std::string name = replacing ? "_0006.PNG" : "_0000.PNG";
      const std::map<std::string, std::string> before = CurrentTree();
      SetWindowTextA(window_, "before");
      g_fault = f.fault;
      g_faults_hit = 0;
      g_snapshot_file_calls = {FaultyTempName, FaultyWrite, FaultyFlush, FaultyMove};
      SaveSnapshot(window_);
      g_snapshot_file_calls = system_calls;
      EXPECT_EQ(g_faults_hit, 1);
      EXPECT_EQ(CurrentTree(), before) << "a file changed, or the temporary file is left";
      EXPECT_TRUE(EndsWith(CaptionOf(window_), "  save failed.")) << CaptionOf(window_);

      SaveSnapshot(window_);
      std::map<std::string, std::string> after = before;
      after[name] = encoded;
      EXPECT_EQ(CurrentTree(), after);
      EXPECT_TRUE(EndsWith(CaptionOf(window_), "  saved " + name)) << CaptionOf(window_);
    }
  }
}
uint32_t LoadBigEndian(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
         static_cast<uint32_t>(at[2]) << 8 | at[3];
}

// Walks the chunks of a saved file, checking each CRC with zlib's crc32, and
// inflates the IDAT data; libpng is not available for mingw.
struct ParsedPng {
  std::string chunk_types;  // "IHDR PLTE IDAT IEND "
  uint32_t width = 0, height = 0;
  std::string ihdr_tail;
  std::vector<uint8_t> palette;
  std::vector<uint8_t> filtered;
};

bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

bool ParsePng(const std::string& text, ParsedPng* out, std::string* error) {
  const uint8_t* file = reinterpret_cast<const uint8_t*>(text.data());
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (text.size() < 8 || std::memcmp(file, kSignature, 8) != 0) return Fail(error, "signature");
  size_t at = 8;
  std::vector<uint8_t> idat;
  while (at + 12 <= text.size()) {
    const uint32_t length = LoadBigEndian(file + at);
    if (length > text.size() - at - 12) return Fail(error, "chunk overruns the file");
    const uint8_t* type = file + at + 4;
    const uint8_t* data = type + 4;
    const uint32_t crc = LoadBigEndian(data + length);
    if (crc != crc32(0, type, length + 4))
      return Fail(error, "bad CRC in " + std::string(reinterpret_cast<const char*>(type), 4));
    const std::string name(reinterpret_cast<const char*>(type), 4);
    out->chunk_types += name + " ";
    if (name == "IHDR" && length == 13) {
      out->width = LoadBigEndian(data);
      out->height = LoadBigEndian(data + 4);
      out->ihdr_tail.assign(reinterpret_cast<const char*>(data + 8), 5);
    }
    if (name == "PLTE") out->palette.assign(data, data + length);
    if (name == "IDAT") idat.insert(idat.end(), data, data + length);
    at += 12 + length;
  }
  if (at != text.size()) return Fail(error, "bytes after the last chunk");
  out->filtered.resize(static_cast<size_t>(out->width + 1) * out->height + 1);
  uLongf produced = out->filtered.size();
  if (uncompress(out->filtered.data(), &produced, idat.data(), idat.size()) != Z_OK)
    return Fail(error, "IDAT does not inflate");
  out->filtered.resize(produced);
  return true;
}

// The old output ceiling of 0x3F000 bytes could not hold this canvas; its
// work space is larger than the 4 MiB reservation.
TEST_F(SnapshotSave, LargeNoiseCanvasSavesAndDecodes) {
  ASSERT_TRUE(RecreateCanvas(2048, 2048));
  GdiFlush();
  std::mt19937 random(2048);
  for (size_t i = 0; i < PixelBytes(2048, 2048); ++i)
    g_canvas.pixels[i] = static_cast<uint8_t>(random());
  PaletteEntry* palette = CanvasPalette();
  for (int i = 0; i < kPaletteEntries; ++i)
    palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};

  SaveSnapshot(window_);
  EXPECT_TRUE(Contains(CaptionOf(window_), "saved _0000.PNG")) << CaptionOf(window_);
  const std::string file = ReadWholeFile("_0000.PNG");
  EXPECT_GT(file.size(), 0x3F000u + kPngFixedBytes);

  ParsedPng parsed;
  std::string error;
  ASSERT_TRUE(ParsePng(file, &parsed, &error)) << error;
  EXPECT_EQ(parsed.chunk_types, "IHDR PLTE IDAT IEND ");
  EXPECT_EQ(parsed.width, 2048u);
  EXPECT_EQ(parsed.height, 2048u);
  EXPECT_EQ(parsed.ihdr_tail, std::string("\x08\x03\x00\x00\x00", 5));
  ASSERT_EQ(parsed.palette.size(), 768u);
  for (int i = 0; i < kPaletteEntries; ++i) {
    ASSERT_EQ(parsed.palette[3 * i], palette[i].red) << "entry " << i;
    ASSERT_EQ(parsed.palette[3 * i + 1], palette[i].green) << "entry " << i;
    ASSERT_EQ(parsed.palette[3 * i + 2], palette[i].blue) << "entry " << i;
  }
  ASSERT_EQ(parsed.filtered.size(), 2049u * 2048u);
  for (uint32_t y = 0; y < 2048; ++y) {
    const uint8_t* row = &parsed.filtered[static_cast<size_t>(y) * 2049];
    ASSERT_EQ(row[0], 0) << "filter byte of row " << y;
    ASSERT_EQ(0, std::memcmp(row + 1, &g_canvas.pixels[PixelOffset(2048, 2048, 0, y)], 2048))
        << "picture row " << y;
  }
}

}  // namespace
