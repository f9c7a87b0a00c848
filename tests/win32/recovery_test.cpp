// The recovery file's glue: each change that settles is written on the save
// worker, changes made during a write are written once after it, a snapshot
// in place removes the file, the end writes it at once, and a write stopped half-way (the process ended
// inside it) leaves the previous file whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "canvas/canvas_win32.h"
#include "canvas/history_win32.h"
#include "export/png_encoder.h"
#include "export/recovery_win32.h"
#include "export/save_worker_win32.h"
#include "export/snapshot_win32.h"
#include "file_support.h"
#include "window_support.h"

namespace {

const DWORD kDeadlineMs = 60000;  // only a lost write reaches it
const char kChildFolder[] = "DRAVO_RECOVERY_CHILD_FOLDER";
const UINT kChildExitCode = 77;

// A stroke along row y, told to the history as the pen's handler tells it.
void Stroke(uint32_t y) {
  RecordStrokeSegment(0, static_cast<int32_t>(y), 299, static_cast<int32_t>(y), 1);
  for (uint32_t x = 0; x < 300; ++x) g_canvas.pixels[PixelOffset(600, 704, x, y)] = 0;
  EndStrokeStep();
}

// A command's change (a Box): recorded, then made.
void Command(uint32_t y) {
  RecordRectangleStep(10, static_cast<int32_t>(y), 20, static_cast<int32_t>(y) + 1);
  for (uint32_t x = 10; x < 20; ++x) g_canvas.pixels[PixelOffset(600, 704, x, y)] = 1;
}

LRESULT CALLBACK RecoveryTestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kSaveDoneMessage: ShowFinishedSaves(window); return 0;
    case kRecoveryWrittenMessage: FinishRecoveryWrite(window, wParam != 0); return 0;
    case WM_TIMER:
      if (wParam == kRecoveryTimer) RunRecoveryTimer(window);
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

HWND CreateRecoveryWindow() {
  static const char kClass[] = "DravoRecoveryTestWindow";
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = RecoveryTestWindowProc;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = kClass;
  RegisterClassA(&window_class);  // fails harmlessly once registered
  return CreateWindowExA(0, kClass, "before", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                         nullptr, GetModuleHandleA(nullptr), nullptr);
}

// Runs messages until `holds` is true; false after the deadline.
template <typename Condition>
bool PumpUntil(Condition holds) {
  const DWORD start = GetTickCount();
  for (;;) {
    PumpMessages();
    if (holds()) return true;
    if (GetTickCount() - start > kDeadlineMs) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
  }
}

// The writer held at its start until the test lets it go.
HANDLE g_entered;  // auto-reset: the worker is inside a write
HANDLE g_release;  // manual-reset: writes may go on
LONG g_recovery_writes;

bool HeldWriter(SaveJob* job) {
  if (job->kind == SaveJobRecovery) InterlockedIncrement(&g_recovery_writes);
  SetEvent(g_entered);
  WaitForSingleObject(g_release, INFINITE);
  return WriteSaveJob(job);
}

std::vector<std::string> FolderEntries() {
  std::vector<std::string> names;
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA("*", &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = entry.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(find, &entry) != FALSE);
  FindClose(find);
  return names;
}

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildCrcTable();
    ResetCanvas();
    GetCurrentDirectoryA(sizeof saved_directory_, saved_directory_);
    folder_ = MakeFolder("dravo_recovery_");
    ASSERT_FALSE(folder_.empty());
    ASSERT_NE(SetCurrentDirectoryA(folder_.c_str()), FALSE) << folder_;
    g_entered = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    g_release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_recovery_writes = 0;
    window_ = CreateRecoveryWindow();
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    SetEvent(g_release);
    StopSaveWorker();
    ReleaseRecoveryLock();
    g_recovery = {};
    if (window_ != nullptr) DestroyWindow(window_);
    PumpMessages();
    CloseHandle(g_entered);
    CloseHandle(g_release);
    ResetCanvas();
    SetCurrentDirectoryA(saved_directory_);
    RemoveFolder(folder_);
  }
  bool FileHoldsCanvas() {
    const std::string want = EncodeCanvas();
    return PumpUntil([&] { return ReadWholeFile(kRecoveryName) == want; });
  }

  char saved_directory_[MAX_PATH] = {};
  std::string folder_;
  HWND window_ = nullptr;
};

TEST_F(RecoveryTest, WritesEachSettledChangeAndGoesAtASnapshot) {
  ASSERT_TRUE(StartSaveWorker(window_, WriteSaveJob));
  StartRecoveryFile(window_);  // no file: no box
  Stroke(10);
  EXPECT_TRUE(FileHoldsCanvas()) << "the stroke was not written";
  Command(20);
  EXPECT_TRUE(FileHoldsCanvas()) << "the command was not written";

  QueueSnapshot(window_);
  EXPECT_TRUE(PumpUntil([] { return ReadWholeFile(kRecoveryName) == "<missing>"; }))
      << "the file stayed after the snapshot";
  EXPECT_EQ(ReadWholeFile("_0000.PNG"), EncodeCanvas());
  Stroke(30);
  EXPECT_TRUE(FileHoldsCanvas()) << "the change after the snapshot was not written";
}

TEST_F(RecoveryTest, ChangesDuringAWriteAreWrittenOnceAfterIt) {
  ASSERT_TRUE(StartSaveWorker(window_, HeldWriter));
  StartRecoveryFile(window_);
  Stroke(10);
  ASSERT_TRUE(PumpUntil([] { return WaitForSingleObject(g_entered, 0) == WAIT_OBJECT_0; }));
  Stroke(11);
  Command(12);
  Stroke(13);
  PumpMessages();
  SetEvent(g_release);
  EXPECT_TRUE(FileHoldsCanvas());
  EXPECT_TRUE(PumpUntil([] { return OutstandingSaveJobs(SaveJobRecovery) == 0; }));
  EXPECT_EQ(g_recovery_writes, 2);
}

TEST_F(RecoveryTest, TheEndWritesUnsavedChangesAtOnceAndRemovesSavedOnes) {
  ASSERT_TRUE(StartSaveWorker(window_, WriteSaveJob));
  StartRecoveryFile(window_);
  Stroke(10);
  Command(40);  // no messages run: only the end can write this one
  EndRecoveryFile(window_);
  EXPECT_EQ(ReadWholeFile(kRecoveryName), EncodeCanvas());

  QueueSnapshot(window_);
  EndRecoveryFile(window_);  // waits for the snapshot, then removes the file
  EXPECT_EQ(ReadWholeFile(kRecoveryName), "<missing>");
  EXPECT_EQ(ReadWholeFile("_0000.PNG"), EncodeCanvas());
}

// The lock is the system's (a named object), so the folder holds only the
// files the program writes; a second instance is tried end to end.
TEST_F(RecoveryTest, TheLockLeavesNoFile) {
  ASSERT_TRUE(StartSaveWorker(window_, WriteSaveJob));
  StartRecoveryFile(window_);
  EXPECT_TRUE(g_recovery.enabled);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>());
}

// The fault: half of the file is written, then the process ends, as a kill
// or a power cut inside the write would end it.
BOOL WINAPI WriteHalfThenEnd(HANDLE file, LPCVOID bytes, DWORD length, LPDWORD written,
                             LPOVERLAPPED overlapped) {
  WriteFile(file, bytes, length / 2, written, overlapped);
  FlushFileBuffers(file);
  TerminateProcess(GetCurrentProcess(), kChildExitCode);
  return FALSE;
}

// Run only as the child of the test below, in the folder it names.
TEST(RecoveryChild, EndsInsideTheWrite) {
  char folder[MAX_PATH];
  if (GetEnvironmentVariableA(kChildFolder, folder, sizeof folder) == 0) {
    GTEST_SKIP() << "run by RecoveryTest.AWriteStoppedHalfWayLeavesThePreviousFile";
  }
  ASSERT_NE(SetCurrentDirectoryA(folder), FALSE);
  BuildCrcTable();
  ResetCanvas();
  for (uint32_t y = 0; y < 704; y += 3) Stroke(y);  // a larger file than the one in place
  g_snapshot_file_calls.write_file = WriteHalfThenEnd;
  ASSERT_TRUE(StartSaveWorker(nullptr, WriteSaveJob));
  SaveJob* job = CopyCanvasForSave(SaveJobRecovery, kRecoveryName);
  ASSERT_NE(job, nullptr);
  QueueSaveJob(job);
  WaitForSingleObject(g_save_worker.thread, kDeadlineMs);
  FAIL() << "the write went on past the fault";
}

TEST_F(RecoveryTest, AWriteStoppedHalfWayLeavesThePreviousFile) {
  Stroke(10);
  SaveJob* job = CopyCanvasForSave(SaveJobRecovery, kRecoveryName);
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(WriteSaveJob(job));
  FreeSaveJob(job);
  const std::string before = ReadWholeFile(kRecoveryName);
  ASSERT_EQ(before, EncodeCanvas());

  char exe[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, exe, sizeof exe), 0u);
  std::string command = std::string("\"") + exe + "\" --gtest_filter=RecoveryChild.EndsInsideTheWrite";
  SetEnvironmentVariableA(kChildFolder, folder_.c_str());
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessA(exe, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &process);
  SetEnvironmentVariableA(kChildFolder, nullptr);
  ASSERT_NE(started, FALSE);
  const DWORD waited = WaitForSingleObject(process.hProcess, kDeadlineMs);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);  // hung: ours to end
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ASSERT_EQ(waited, WAIT_OBJECT_0);
  ASSERT_EQ(code, kChildExitCode) << "the child did not end inside the write";

  EXPECT_EQ(ReadWholeFile(kRecoveryName), before) << "the file in place was touched";
  // What the stopped write left is a temporary file, of a name neither the
  // recovery file's nor a snapshot's.
  int temporary = 0;
  for (const std::string& name : FolderEntries()) {
    if (name == kRecoveryName) continue;
    EXPECT_EQ(name.compare(0, 3, "_sv"), 0) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << name;
    const std::string half = ReadWholeFile(name.c_str());
    EXPECT_GT(half.size(), 0u) << "the fault came before any byte";
    ++temporary;
  }
  EXPECT_EQ(temporary, 1);
}

}  // namespace
