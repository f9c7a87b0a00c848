// The save worker: one thread that encodes and writes the files the program
// saves, so that the window never waits for them. The UI thread hands it
// SaveJobs, each an immutable copy of the canvas; the worker never sees the
// canvas itself. Each finished job comes back with kSaveDoneMessage posted
// to the window, and the UI thread takes it with TakeFinishedSaveJob, so all
// program state is still touched by the UI thread alone.
//
// Every kind of file goes through this one worker and its one queue, in the
// order queued: snapshots now, and any other file the program writes from a
// canvas copy (a recovery file, for one) as another SaveJobKind.
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/canvas_layout.h"

// Posted by the worker to the window once a job is finished.
constexpr UINT kSaveDoneMessage = WM_APP + 0x20;

enum SaveJobKind : uint8_t {
  SaveJobSnapshot,  // a numbered snapshot: "saved _0007.PNG" or "save failed."
  SaveJobRecovery,  // the recovery file, _recovery.PNG (export/recovery_win32.h)
  kSaveJobKinds
};

// One write: what to write and where, made by the UI thread; the worker owns
// it from QueueSaveJob until it is handed back finished.
struct SaveJob {
  SaveJobKind kind;
  char name[MAX_PATH];
  uint32_t width, height;
  PaletteEntry palette[kPaletteEntries];
  uint8_t* rows;  // PixelBytes(width, height): bottom-up, RowStride(width) apart;
                  // released by the worker once written
  bool written;   // the outcome, set by the worker
  uint32_t change;  // the canvas's change count at the copy (export/recovery.h)
  SaveJob* next;  // the queue's link
};

// A job for a canvas of width x height with room for its rows, the rest
// zeroed; null when memory runs out. Give it back with FreeSaveJob.
SaveJob* MakeSaveJob(SaveJobKind kind, uint32_t width, uint32_t height);
void FreeSaveJob(SaveJob* job);

// Runs one job on the calling thread and says whether its file is in place.
typedef bool (*SaveJobWriter)(SaveJob* job);

struct SaveWorker {
  HANDLE thread;          // null while no worker runs
  HANDLE wake;            // auto-reset: a job was queued, or the worker is to stop
  CRITICAL_SECTION lock;  // guards the two lists and stopping
  SaveJob* waiting;       // oldest first
  SaveJob* finished;      // oldest first
  bool stopping;
  HWND window;           // told of each finished job
  SaveJobWriter writer;  // what runs a job; tests put in their own
  // Jobs of each kind queued and not yet taken back; the UI thread's alone.
  unsigned outstanding[kSaveJobKinds];
};

extern SaveWorker g_save_worker;

// Starts the worker for `window`, with `writer` running each job. False when
// no thread can be made: the caller then runs its jobs itself.
bool StartSaveWorker(HWND window, SaveJobWriter writer);
// Hands `job` to the worker, behind every job queued before it. False, with
// the job still the caller's, when no worker runs.
bool QueueSaveJob(SaveJob* job);
// The oldest job finished and not yet taken, now the caller's; null if none.
SaveJob* TakeFinishedSaveJob();
// Jobs of `kind` queued and not yet taken back finished.
unsigned OutstandingSaveJobs(SaveJobKind kind);
// At exit: waits until every queued job is written (a running write is
// never cut short, a queued one never dropped), ends the thread and frees
// the finished jobs nobody took.
void StopSaveWorker();
