// The save worker: one thread that encodes and writes the files the program
// saves, so that the window never waits for them. The UI thread hands it
// SaveJobs, each an immutable copy of the canvas; the worker never sees the
// canvas itself. Each finished job comes back with kSaveDoneMessage posted
// to the window, and the UI thread takes it with TakeFinishedSaveJob, so all
// program state is still touched by the UI thread alone.
//
// Every kind of file goes through this one worker and its one queue, in the
// order queued: snapshots now, and any other file the program writes from a
// canvas copy (a recovery file, for one) as another SaveJobKind. Pictures
// that a paste or a drop brings are decoded and reduced here too, as jobs
// that carry their own work (SaveJobPicture): they come back through
// kPictureDoneMessage and TakeFinishedPictureJob, never to the savers. A
// copy to the clipboard is such a job too (SaveJobClipboard): its blocks are
// made here and come back through kClipboardDoneMessage and
// TakeFinishedClipboardJob.
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/canvas_layout.h"

// Posted by the worker to the window once a job is finished.
constexpr UINT kSaveDoneMessage = WM_APP + 0x20;
// Posted by the worker to the window once a picture job is finished.
constexpr UINT kPictureDoneMessage = WM_APP + 0x30;
// Posted by the worker to the window once a clipboard copy's blocks are made.
constexpr UINT kClipboardDoneMessage = WM_APP + 0x32;

enum SaveJobKind : uint8_t {
  SaveJobSnapshot,  // a numbered snapshot: "saved _0007.PNG" or "save failed."
  SaveJobPicture,   // a pasted or dropped picture, decoded and reduced by its own `run`
  SaveJobRecovery,  // the recovery file, _recovery.PNG (export/recovery_win32.h)
  SaveJobClipboard,  // Ctrl+C's blocks, made by its own `run` (import/clipboard_win32.h)
  kSaveJobKinds
};

// One write: what to write and where, made by the UI thread; the worker owns
// it from QueueSaveJob until it is handed back finished.
struct SaveJob {
  SaveJobKind kind;
  char name[MAX_PATH];
  uint32_t width, height;
  PaletteEntry palette[kPaletteEntries];
  // The pixel memory in strips of its own, none larger than kSaveStripBytes
  // (a copy never needs one block of the canvas's size): strip k holds rows
  // k x strip_rows on, bottom-up as in the canvas, RowStride(width) apart;
  // the last strip may hold fewer. Released by the worker once written.
  uint8_t** strips;
  uint32_t strip_rows, strip_count;
  // Set once every strip holds the canvas as it was at the copy, for a copy
  // that goes on after the job is handed over (export/snapshot_win32.h);
  // null for one made whole at once. Closed by FreeSaveJob.
  HANDLE copied;
  bool written;   // the outcome, set by the worker
  uint32_t change;  // the canvas's change count at the copy (export/recovery.h)
  SaveJob* next;  // the queue's link
  // A job that brings its own work: run on the worker instead of the
  // worker's writer, with `work` its own record, which FreeSaveJob gives
  // to free_work. All null for the jobs the writer runs.
  bool (*run)(SaveJob* job);
  void* work;
  void (*free_work)(void* work);
};

// Returns once the job's strips are all copied (at once when they were made
// whole); every reader of a job's rows calls it first, and the worker does
// before it runs any job.
void WaitForSaveJobCopy(const SaveJob* job);

// The pages of one strip of a job: whole rows, as many as fit.
constexpr size_t kSaveStripBytes = 1024 * 1024;

// A job for a canvas of width x height with room for its rows, the rest
// zeroed; null when memory runs out. Give it back with FreeSaveJob.
SaveJob* MakeSaveJob(SaveJobKind kind, uint32_t width, uint32_t height);
void FreeSaveJob(SaveJob* job);
// Row `row` of the job's copy, counted as the canvas stores them (0 = the
// bottom picture row).
uint8_t* SaveJobRow(const SaveJob* job, uint32_t row);
// Gives back the copy's strips (the job itself stays); safe to repeat. Up to
// 32 MiB of them are kept for the next job's copy, until StopSaveWorker.
void ReleaseSaveJobRows(SaveJob* job);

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
// Picture and clipboard jobs are left for TakeFinishedPictureJob and
// TakeFinishedClipboardJob.
SaveJob* TakeFinishedSaveJob();
// The oldest picture job finished and not yet taken, now the caller's; null
// if none.
SaveJob* TakeFinishedPictureJob();
// The oldest clipboard job finished and not yet taken, now the caller's;
// null if none.
SaveJob* TakeFinishedClipboardJob();
// Jobs of `kind` queued and not yet taken back finished.
unsigned OutstandingSaveJobs(SaveJobKind kind);
// At exit: waits until every queued job is written (a running write is
// never cut short, a queued one never dropped), ends the thread and frees
// the finished jobs nobody took.
void StopSaveWorker();
