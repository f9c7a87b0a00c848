/*
 * Compares change counters to decide when the recovery file is written, kept or removed. The event
 * functions update one RecoveryState; PollRecovery asks DecideRecovery what is due and carries it
 * out through the RecoveryWriter callbacks. NoteWriteEnded has to follow a started write, since
 * nothing else is due until it clears the writing flag.
 */
#include "export/recovery.h"

void StartRecovery(RecoveryState* state, bool enabled) {
  *state = {};
  state->enabled = enabled;
}

void NoteRecovered(RecoveryState* state) {
  // One past saved marks the picture as unsaved, and the equal written count says the file already
  // holds it: with saved 0, both become 1 and no write is due.
  state->change = state->saved + 1;
  state->file = true;
  state->written = state->change;
}

// The signed difference survives the clock's wrap: 0xFFFFFFF0 against 0x10 gives -32, so it is
// before. The readings must lie less than 2^31 ms apart.
static bool Before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

RecoveryAction DecideRecovery(const RecoveryState& state, uint32_t now, uint32_t* wake,
                              bool* timed) {
  *timed = false;
  if (!state.enabled || state.writing || state.open) return RecoveryIdle;
  if (state.change == state.saved) return state.file ? RecoveryRemove : RecoveryIdle;
  if (state.file && state.written == state.change) return RecoveryIdle;
  if (state.retry_wait && Before(now, state.retry_at)) {
    *wake = state.retry_at;
    *timed = true;
    return RecoveryIdle;
  }
  return RecoveryWrite;
}

static void NoteFailure(RecoveryState* state, uint32_t now, const RecoveryWriter& writer) {
  state->retry_wait = true;
  state->retry_at = now + kRecoveryRetryMs;
  if (!state->failed_shown) writer.report_failure(writer.context);
  state->failed_shown = true;
}

RecoveryAction PollRecovery(RecoveryState* state, uint32_t now, const RecoveryWriter& writer) {
  uint32_t wake = 0;
  bool timed = false;
  const RecoveryAction action = DecideRecovery(*state, now, &wake, &timed);
  if (action == RecoveryWrite) {
    // Taken before the write starts, because change may advance while it runs; NoteWriteEnded
    // credits the file with this count only, so later changes make another write due.
    state->writing_change = state->change;
    state->writing = writer.start_write(writer.context);
    if (!state->writing) NoteFailure(state, now, writer);  // no copy could be made
  } else if (action == RecoveryRemove) {
    writer.remove(writer.context);
    state->file = false;
  }
  return action;
}

// The settled canvas is written before a change begins, if it is due.
static void WriteBeforeChange(RecoveryState* state, uint32_t now, const RecoveryWriter& writer) {
  if (state->open) return;
  PollRecovery(state, now, writer);
}

void NoteStrokeSegment(RecoveryState* state) {
  if (state->open) return;
  ++state->change;
  state->open = true;
}

void NoteCommand(RecoveryState* state, uint32_t now, const RecoveryWriter& writer) {
  WriteBeforeChange(state, now, writer);
  ++state->change;
}

void NoteChangeMade(RecoveryState* state) { ++state->change; }

void NoteStrokeEnd(RecoveryState* state) { state->open = false; }

void NoteSnapshotSaved(RecoveryState* state, uint32_t saved) { state->saved = saved; }

void NoteWriteEnded(RecoveryState* state, bool written, uint32_t now,
                    const RecoveryWriter& writer) {
  state->writing = false;
  if (written) {
    state->file = true;
    state->written = state->writing_change;
    state->retry_wait = false;
  } else {
    NoteFailure(state, now, writer);
  }
}

RecoveryEnding DecideEnding(const RecoveryState& state) {
  if (!state.enabled) return EndingLeave;
  if (state.change == state.saved) return state.file ? EndingRemove : EndingLeave;
  // With change 5 and written 4 the file is stale, so EndingWrite follows, even during a retry
  // wait.
  if (state.file && state.written == state.change) return EndingKeep;
  return EndingWrite;
}
