// The run-time binding to Wintab32.dll, with the library loader of the
// platform: each test runs again in a child process whose folders and load
// order make the library missing, partial, complete or planted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tablet/tablet_binding_win32.h"
#include "tablet/tablet_win32.h"
#include "tablet_support.h"
#include "window_support.h"

namespace {

TEST(TabletBinding, UnloadableLibraryGivesZeroEveryTimeWithoutABox) {
  if (!InTabletChild()) {
    const ChildRun run = {nullptr, "", nullptr, nullptr, false};
    const std::string problem = RunInTabletChild(run);
    EXPECT_TRUE(problem.empty()) << problem;
    return;
  }
  SetErrorMode(SEM_NOGPFAULTERRORBOX);
  // A box would hold the call up until closed: the watch closes it and says so.
  const std::vector<SeenBox> boxes = RunClosingBoxes([] {
    for (int call = 1; call <= 2; ++call) {
      SCOPED_TRACE(testing::Message() << "call " << call);
      EXPECT_EQ(WTInfoA(0, 0, nullptr), 0u);
      EXPECT_EQ(WTOpenA(nullptr, nullptr, TRUE), nullptr);
      EXPECT_EQ(g_tablet_library, nullptr);
      EXPECT_EQ(GetErrorMode(), static_cast<UINT>(SEM_NOGPFAULTERRORBOX)) << "mode restored";
    }
  });
  EXPECT_EQ(boxes.size(), 0u) << "a box was shown: " << boxes[0].caption << ": " << boxes[0].text;
  for (const TabletEntry& entry : g_tablet_entries) EXPECT_EQ(entry.address, nullptr) << entry.name;
}

TEST(TabletBinding, LibraryThatAppearsLaterIsLoadedAtTheNextCall) {
  if (!InTabletChild()) {
    // Native only: nothing beside the program, and Wine's own is refused.
    const ChildRun run = {nullptr, "native", nullptr, nullptr, false};
    const std::string problem = RunInTabletChild(run);
    EXPECT_TRUE(problem.empty()) << problem;
    return;
  }
  ASSERT_EQ(WTInfoA(0, 0, nullptr), 0u);
  ASSERT_EQ(g_tablet_library, nullptr);
  const std::string target = ChildProgramFolder() + "\\Wintab32.dll";
  ASSERT_TRUE(CopyFileA(StandInDriver("wintab").c_str(), target.c_str(), FALSE)) << target;
  EXPECT_EQ(WTInfoA(0, 0, nullptr), sizeof(LOGCONTEXTA)) << "no second load attempt";
  EXPECT_NE(g_tablet_library, nullptr);
  const std::string log = ReadTabletLog();
  // The driver saw the error mode of the load while it was being loaded.
  EXPECT_EQ(LogField(LogLines(log, "attach"), "errormode"), "0x8001") << log;
}

TEST(TabletBinding, MissingExportFailsAloneAndIsLookedUpAgain) {
  if (!InTabletChild()) {
    const ChildRun run = {"wintab-partial", "native,builtin", nullptr, nullptr, false};
    const std::string problem = RunInTabletChild(run);
    EXPECT_TRUE(problem.empty()) << problem;
    return;
  }
  EXPECT_EQ(WTInfoA(0, 0, nullptr), sizeof(LOGCONTEXTA));
  LOGCONTEXTA record = {};
  EXPECT_EQ(WTInfoA(WTI_DEFCONTEXT, 0, &record), sizeof(LOGCONTEXTA));
  HWND window =
      CreateWindowExA(0, "STATIC", "tablet", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HCTX context = WTOpenA(window, &record, TRUE);
  ASSERT_NE(context, nullptr);
  EXPECT_NE(WTEnable(context, TRUE), FALSE);
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE(testing::Message() << "call " << call);
    EXPECT_EQ(WTOverlap(context, TRUE), FALSE);
    EXPECT_EQ(g_tablet_entries[kEntryWTOverlap].address, nullptr);
  }
  EXPECT_EQ(WTPacket(context, 12345, nullptr), FALSE) << "no such packet";
  EXPECT_NE(WTQueueSizeSet(context, 64), FALSE);
  EXPECT_NE(WTClose(context), FALSE);
  for (const TabletEntry& entry : g_tablet_entries) {
    if (&entry != &g_tablet_entries[kEntryWTOverlap]) {
      EXPECT_NE(entry.address, nullptr) << entry.name;
    }
  }
  const std::string log = ReadTabletLog();
  EXPECT_NE(LogLines(log, "enable"), "") << log;
  EXPECT_NE(LogLines(log, "packet"), "") << log;
  EXPECT_NE(LogLines(log, "close"), "") << log;
  DestroyWindow(window);
}

TEST(TabletBinding, ResolvedFunctionIsNotLookedUpAgain) {
  if (!InTabletChild()) {
    const ChildRun run = {"wintab", "native,builtin", nullptr, nullptr, false};
    const std::string problem = RunInTabletChild(run);
    EXPECT_TRUE(problem.empty()) << problem;
    return;
  }
  SetErrorMode(0);
  ASSERT_EQ(WTInfoA(0, 0, nullptr), sizeof(LOGCONTEXTA));
  EXPECT_EQ(GetErrorMode(), 0u) << "mode restored";
  TabletEntry& entry = g_tablet_entries[kEntryWTInfoA];
  const TabletFunction resolved = entry.address;
  ASSERT_NE(resolved, nullptr);
  // A second look-up by this ordinal would find nothing.
  entry.ordinal = 999;
  EXPECT_EQ(WTInfoA(0, 0, nullptr), sizeof(LOGCONTEXTA));
  EXPECT_EQ(entry.address, resolved);
  entry.ordinal = 20;
  // The others are resolved by their own first call only.
  for (const TabletEntry& other : g_tablet_entries) {
    if (&other != &entry) {
      EXPECT_EQ(other.address, nullptr) << other.name;
    }
  }
  const std::string attach = LogLines(ReadTabletLog(), "attach");
  EXPECT_EQ(LogField(attach, "errormode"), "0x8001") << attach;
}

// Where Wintab32.dll may come from once the search is confined. The working
// folder goes first here (SafeDllSearchMode 0), as on a system whose own
// folders hold no Wintab32.dll: a library planted there would be loaded.
struct SearchCase {
  const char* what;
  bool confine;
  const char* beside;   // driver beside the program
  bool expect_planted;  // the planted driver answers
  bool expect_beside;   // the driver beside the program answers
};

const SearchCase kSearchCases[] = {
    {"unconfined: the planted library loads", false, nullptr, true, false},
    {"confined: the system's own loads instead", true, nullptr, false, false},
    {"confined: the program's folder still counts", true, "wintab", false, true},
};

TEST(TabletBinding, ConfinedSearchSkipsTheWorkingFolder) {
  if (!InTabletChild()) {
    for (const SearchCase& c : kSearchCases) {
      SCOPED_TRACE(c.what);
      const std::string script = std::string("# ") + c.what + "\n";
      // The planted driver is the partial one, so the two can be told apart.
      const ChildRun run = {c.beside, "native,builtin", "wintab-partial", script.c_str(), true};
      SetEnvironmentVariableA("DRAVO_TABLET_CASE", c.what);
      const std::string problem = RunInTabletChild(run);
      SetEnvironmentVariableA("DRAVO_TABLET_CASE", nullptr);
      EXPECT_TRUE(problem.empty()) << problem;
    }
    return;
  }
  char what[256] = "";
  GetEnvironmentVariableA("DRAVO_TABLET_CASE", what, sizeof what);
  const SearchCase* c = nullptr;
  for (const SearchCase& candidate : kSearchCases)
    if (std::strcmp(candidate.what, what) == 0) c = &candidate;
  ASSERT_NE(c, nullptr) << what;
  if (c->confine) ConfineLibrarySearch();
  const UINT presence = WTInfoA(0, 0, nullptr);
  ASSERT_NE(g_tablet_library, nullptr) << "some Wintab32.dll loads in every case";
  char path[MAX_PATH] = "";
  GetModuleFileNameA(g_tablet_library, path, sizeof path);
  const bool ours = presence == sizeof(LOGCONTEXTA);
  const bool partial = ours && GetProcAddress(g_tablet_library, MAKEINTRESOURCEA(41)) == nullptr;
  EXPECT_EQ(partial, c->expect_planted) << path;
  EXPECT_EQ(ours && !partial, c->expect_beside) << path;
  if (!c->expect_planted && !c->expect_beside) {
    EXPECT_EQ(presence, 0u) << "Wine's own: no tablet";
  }
}

}  // namespace
