// The rules of the recovery file, _recovery.PNG in the working folder: the
// whole canvas, kept up to date while there are unsaved changes, offered
// back at the next start. Portable, no platform types: the clock is the
// millisecond count each call is given, and the writer is a pair of calls
// the glue supplies (export/recovery_win32.h).
//
// Changes are counted. A change begins (a stroke's first segment, a
// command) and settles (the stroke ends; a command has settled once its
// message is handled). A write is due as soon as the canvas is settled and
// the file does not hold its latest change, unless a write is running: then
// it is due when that write ends, once, for every change made meanwhile.
// The glue looks when the window's thread is idle, so the copy never holds
// up the pen; a stroke begun before it looked is written with it at its end.
// A command writes the settled canvas before it changes it, if that is due.
// A write that failed (or could not copy the canvas) is tried again no
// sooner than kRecoveryRetryMs later. Nothing unsaved (the canvas is the last snapshot saved) means no
// file: it is removed.
#pragma once

#include <cstdint>

// After a failed write, the next try waits this long unless a change comes.
constexpr uint32_t kRecoveryRetryMs = 1000;

struct RecoveryState {
  bool enabled;       // this instance keeps the folder's recovery file
  uint32_t change;    // changes counted so far
  bool open;          // a stroke has begun and not ended
  uint32_t saved;     // the change the last snapshot in place holds
  bool file;          // a recovery file of ours may be in place
  uint32_t written;   // the change it holds, when file
  bool writing;       // a write runs
  uint32_t writing_change;
  bool retry_wait;    // the last write failed: wait until retry_at
  uint32_t retry_at;  // clock reading
  bool failed_shown;  // "recovery failed." has been shown once
};

enum RecoveryAction : uint8_t {
  RecoveryIdle,    // nothing to do now
  RecoveryWrite,   // copy the canvas and write the file
  RecoveryRemove,  // nothing is unsaved: remove the file
};

enum RecoveryEnding : uint8_t {
  EndingLeave,   // not ours, or none: nothing to do
  EndingKeep,    // the file holds the latest change: keep it
  EndingWrite,   // write the file now, then keep it
  EndingRemove,  // nothing unsaved: remove the file
};

// The writer: start a write of the canvas as it is now (false when no copy
// could be made), remove the file, and show "recovery failed." (called for
// the first failure only).
struct RecoveryWriter {
  bool (*start_write)(void* context);
  void (*remove)(void* context);
  void (*report_failure)(void* context);
  void* context;
};

// A fresh instance that keeps the file (enabled) or does not.
void StartRecovery(RecoveryState* state, bool enabled);
// The canvas became the recovered picture, which the file holds: unsaved.
void NoteRecovered(RecoveryState* state);

// What is to be done at `now`, and, for RecoveryIdle, the clock reading at
// which to look again in *wake (false: only an event can make one due).
RecoveryAction DecideRecovery(const RecoveryState& state, uint32_t now, uint32_t* wake, bool* timed);

// Events. A stroke's segment is about to be drawn: the first of a stroke
// begins a change.
void NoteStrokeSegment(RecoveryState* state);
// A command is about to change the canvas (the same write first); it has
// settled once its message is handled, which PollRecovery then sees.
void NoteCommand(RecoveryState* state, uint32_t now, const RecoveryWriter& writer);
// An undo or redo has changed the canvas.
void NoteChangeMade(RecoveryState* state);
// No pen button is held: a stroke that was open has ended.
void NoteStrokeEnd(RecoveryState* state);
// A snapshot of change `saved` is in place.
void NoteSnapshotSaved(RecoveryState* state, uint32_t saved);
// The running write ended; a failure is reported through the writer (the
// first only). What is due next is left to PollRecovery.
void NoteWriteEnded(RecoveryState* state, bool written, uint32_t now,
                    const RecoveryWriter& writer);
// Does what is due now (at most one write or removal).
RecoveryAction PollRecovery(RecoveryState* state, uint32_t now, const RecoveryWriter& writer);

// At the end (the last write has ended): what becomes of the file.
RecoveryEnding DecideEnding(const RecoveryState& state);
