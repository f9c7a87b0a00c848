// The recovery file in the working folder: written on the save worker after
// every change settles (export/recovery.h has the rules), offered back at
// the next start, kept or removed at the end. A lock held while the program
// runs keeps a second instance in the same folder away from it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "canvas/history_win32.h"
#include "export/recovery.h"
#include "export/save_worker_win32.h"

extern const char kRecoveryName[];        // "_recovery.PNG"
extern const char kRecoveryBrokenName[];  // "_recovery-broken.PNG"
extern const char kRecoveryLockName[];    // "DravoRecovery-": the lock's name, the folder's hash after it

// Posted to the window when a write without the worker has ended.
constexpr UINT kRecoveryWrittenMessage = WM_APP + 0x31;
// The window's timer that looks again when a write is due.
constexpr UINT_PTR kRecoveryTimer = 0x5230;

extern RecoveryState g_recovery;

// The clock the rules are given: GetTickCount, or in tests one they set.
typedef DWORD(WINAPI* RecoveryClockCall)();
extern RecoveryClockCall g_recovery_clock;

// Start-up, with the window, the canvas and the save worker made: takes the
// folder's lock ("recovery in use." when another instance holds it, and then this one
// keeps no file), offers a recovery file found and acts on the answer, and
// starts listening to the canvas's changes.
void StartRecoveryFile(HWND window);
// The history's listener (g_canvas_change_listener).
void NoteCanvasChange(CanvasChange change);
// WM_TIMER with kRecoveryTimer.
void RunRecoveryTimer(HWND window);
// A recovery job came back from the worker (ShowFinishedSaves), or
// kRecoveryWrittenMessage with its outcome in wParam.
void FinishRecoveryWrite(HWND window, bool written);
// The canvas's change count, for a snapshot's job.
uint32_t CurrentCanvasChange();
// A snapshot of change `change` is in place.
void NoteSnapshotInPlace(uint32_t change);
// WM_CLOSE, WM_ENDSESSION and the end of the program: waits for the
// worker's jobs, then writes the file now when something is unsaved (and
// keeps it), or removes it when nothing is. May run more than once.
void EndRecoveryFile(HWND window);
// At exit: lets the lock go.
void ReleaseRecoveryLock();
