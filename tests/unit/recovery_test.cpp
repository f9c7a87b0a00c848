// The recovery file's rules: when a write is due, how changes made while one
// runs are coalesced, and what the end does. Each case is a script of
// events at given clock readings; the writer records what it was asked.
#include "export/recovery.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

struct Recorder {
  std::string calls;  // W: a write started, X: a copy refused, R: removed, F: failure shown
  bool refuse_copy;
};

bool StartWrite(void* context) {
  Recorder* r = static_cast<Recorder*>(context);
  r->calls += r->refuse_copy ? "X" : "W";
  return !r->refuse_copy;
}
void Remove(void* context) { static_cast<Recorder*>(context)->calls += "R"; }
void Fail(void* context) { static_cast<Recorder*>(context)->calls += "F"; }

// Words of a script, each at the clock reading after "@" (default 0):
//   seg  a stroke's segment      end   no pen button held
//   cmd  a command               undo  an undo or redo made a change
//   poll the timer looks         ok / fail  the running write ended so
//   saved:N  a snapshot of change N is in place
//   nocopy / copy  the writer refuses copies from now on, or makes them again
//   recovered  the canvas became the recovered picture
std::string RunScript(const char* script, bool enabled, RecoveryEnding* ending) {
  RecoveryState state;
  StartRecovery(&state, enabled);
  Recorder recorder = {"", false};
  const RecoveryWriter writer = {StartWrite, Remove, Fail, &recorder};
  std::istringstream words(script);
  std::string word;
  while (words >> word) {
    uint32_t now = 0;
    const size_t at = word.find('@');
    if (at != std::string::npos) {
      now = static_cast<uint32_t>(std::stoul(word.substr(at + 1)));
      word = word.substr(0, at);
    }
    if (word == "seg") NoteStrokeSegment(&state);
    else if (word == "end") NoteStrokeEnd(&state);
    else if (word == "cmd") NoteCommand(&state, now, writer);
    else if (word == "undo") NoteChangeMade(&state);
    else if (word == "poll") PollRecovery(&state, now, writer);
    else if (word == "ok") NoteWriteEnded(&state, true, now, writer);
    else if (word == "fail") NoteWriteEnded(&state, false, now, writer);
    else if (word.rfind("saved:", 0) == 0) NoteSnapshotSaved(&state, std::stoul(word.substr(6)));
    else if (word == "nocopy") recorder.refuse_copy = true;
    else if (word == "copy") recorder.refuse_copy = false;
    else if (word == "recovered") NoteRecovered(&state);
    else ADD_FAILURE() << "unknown word " << word;
    recorder.calls += ' ';
  }
  *ending = DecideEnding(state);
  // Only the calls, without the blanks of words that made none.
  std::string calls;
  for (char c : recorder.calls)
    if (c != ' ') calls += c;
  return calls;
}

struct Case {
  const char* what;
  const char* script;
  const char* calls;
  RecoveryEnding ending;
};

TEST(Recovery, WritesRemovalsAndEndings) {
  const Case kCases[] = {
      {"nothing changed", "poll@5", "", EndingLeave},
      {"a stroke is written once it ends, not while it runs",
       "seg@0 seg@5 poll@6 end poll@7", "W", EndingWrite},
      {"a written stroke is kept at the end", "seg end poll ok poll", "W", EndingKeep},
      {"a command is written at the next look", "cmd poll", "W", EndingWrite},
      {"an undo is a change", "seg end poll ok undo poll", "WW", EndingWrite},
      {"a stroke begun before the look is written with it at its end",
       "seg end seg poll end poll", "W", EndingWrite},
      {"the settled canvas is written before a command changes it", "seg end cmd", "W",
       EndingWrite},
      {"no second write while one runs", "seg end poll seg end poll cmd poll", "W", EndingWrite},
      {"changes made during a write: one write when it ends",
       "seg end poll seg end cmd undo ok poll poll", "WW", EndingWrite},
      {"an open stroke waits for its end, even after a write ended",
       "seg end poll seg ok poll end poll", "WW", EndingWrite},
      {"a snapshot of the latest change: the file goes",
       "seg end poll ok saved:1 poll", "WR", EndingLeave},
      {"a snapshot of an older change: the file stays",
       "seg end poll ok seg end saved:1 poll", "WW", EndingWrite},
      {"a snapshot while the write of the same change runs: removed after it",
       "seg end poll saved:1 poll ok poll", "WR", EndingLeave},
      {"a snapshot before any write: nothing written, nothing to remove",
       "cmd saved:1 poll", "", EndingLeave},
      {"after a snapshot the next change writes again",
       "cmd poll ok saved:1 poll cmd poll", "WRW", EndingWrite},
      {"a failure is shown once and retried no sooner than the wait",
       "cmd@0 poll@0 fail@10 poll@500 cmd@600 poll@1009 poll@1010 fail@1020 poll@2020",
       "WFWW", EndingWrite},
      {"a refused copy counts as a failure", "nocopy cmd@0 poll@0 copy poll@999 poll@1000",
       "XFW", EndingWrite},
      {"the clock wraps", "cmd@4294967000 poll@4294967000 fail@4294967000 poll@100 poll@704",
       "WFW", EndingWrite},
      {"a failed write keeps the file written before it",
       "cmd poll ok cmd poll fail@0", "WWF", EndingWrite},
      {"a recovered picture is unsaved and already in the file", "recovered poll", "",
       EndingKeep},
      {"a recovered picture, then a snapshot of it", "recovered saved:1 poll", "R", EndingLeave},
  };
  for (const Case& c : kCases) {
    RecoveryEnding ending;
    EXPECT_EQ(RunScript(c.script, true, &ending), c.calls) << c.what;
    EXPECT_EQ(ending, c.ending) << c.what;
  }
}

TEST(Recovery, AnInstanceWithoutTheFileDoesNothing) {
  RecoveryEnding ending;
  EXPECT_EQ(RunScript("seg end poll cmd poll undo poll", false, &ending), "");
  EXPECT_EQ(ending, EndingLeave);
}

TEST(Recovery, TheTimerIsSetOnlyForARetry) {
  RecoveryState state;
  StartRecovery(&state, true);
  Recorder recorder = {"", false};
  const RecoveryWriter writer = {StartWrite, Remove, Fail, &recorder};
  uint32_t wake = 0;
  bool timed = true;
  EXPECT_EQ(DecideRecovery(state, 0, &wake, &timed), RecoveryIdle);
  EXPECT_FALSE(timed);
  NoteCommand(&state, 0, writer);
  EXPECT_EQ(DecideRecovery(state, 0, &wake, &timed), RecoveryWrite);
  PollRecovery(&state, 100, writer);
  NoteWriteEnded(&state, false, 200, writer);
  EXPECT_EQ(DecideRecovery(state, 300, &wake, &timed), RecoveryIdle);
  EXPECT_TRUE(timed);
  EXPECT_EQ(wake, 200 + kRecoveryRetryMs);
}

}  // namespace
