// A checked bitmap into the canvas, for the paste and for dropped files
// alike, with the wait cursor while a long true-colour conversion runs.
//
// With the save worker running, the long part goes to it as a picture job:
// the UI thread hands over what the command names (its window, for the
// clipboard; the name of a dropped file), the worker reads it (through a
// plug-in, for a drop), checks, decodes and reduces it into a surface and a
// palette of its own, and the UI thread adopts the surface as the canvas
// once it is ready (FinishPictureJobs, at kPictureDoneMessage), as one step
// of the history after every stroke drawn meanwhile. While a job runs, the
// window's class cursor is the wait cursor.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "canvas/canvas_win32.h"
#include "import/packed_dib.h"

// The wait cursor comes up once a paste or a drop has run this long
// (decoding included), and the cursor before it comes back at the end.
constexpr DWORD kWaitCursorDelayMs = 500;

struct WaitCursor {
  DWORD start;  // the clock's reading when the command began
  bool shown;
  HCURSOR previous;
};

// The clock the wait cursor goes by: GetTickCount, or in tests a clock
// they set.
typedef DWORD(WINAPI* TickCountCall)();
extern TickCountCall g_wait_cursor_clock;

// Starts the clock of a command that may run long.
WaitCursor StartWaitCursor();
// A progress tick: shows the wait cursor when the command is late.
void TickWaitCursor(void* wait_cursor);
// Puts back the cursor of before, if the wait cursor was shown.
void EndWaitCursor(WaitCursor* wait_cursor);

// One picture's decoding, made by the UI thread; the job's alone from
// QueuePictureJob until its finish has run. The inputs are the command's
// copies: nothing of them is program state.
struct PictureWork {
  uint8_t* bytes;  // a copy of a block, in pages of its own (AllocatePages)
  size_t byte_count;
  char* path;             // a file to read (C heap)
  HLOCAL header, pixels;  // a plug-in's blocks, set and freed on the worker
  HWND window;            // the command's window, for a clipboard to be opened with
  // On the worker: checks the inputs and, when they hold a picture, draws
  // it with DrawPictureRows; returns the checks' verdict.
  DibVerdict (*decode)(PictureWork* work);
  // On the UI thread once the job is back, after the picture has replaced
  // the canvas (placed) or not: shows the outcome.
  void (*finish)(HWND window, const PictureWork* work, bool placed);
  uint8_t earlier;  // the command's own note for its finish
  // Without a worker, the UI thread's wait cursor, ticked as the picture is
  // drawn; null on the worker.
  WaitCursor* wait;

  // Set on the worker.
  DibVerdict verdict;  // of decode
  bool over_limit;     // DibBadSize because a side passes the canvas's limit
  bool drawn;          // the surface and the palette are made
  PaletteEntry palette[kPaletteEntries];
  uint32_t palette_set;  // entries 0 to palette_set - 1 come from the picture
  MadeSurface surface;   // the new canvas, its rows written
};

// Pages of their own for `size` bytes, zeroed; null when they cannot be had.
uint8_t* AllocatePages(size_t size);
void FreePages(uint8_t* pages);

// The one runner of long work on every core: work(job, part) for each part
// from 0 to parts - 1, part 0 on the calling thread and each other on a
// thread of its own below normal priority (or on the calling thread when no
// thread can be made); returns once all are done. The threads are kept
// from one run to the next; a run that comes while another is using them
// makes threads of its own.
void RunPartsOnCores(void (*work)(void* job, uint32_t part), void* job, uint32_t parts);
// The parts worth making for work that runs on every core: the machine's
// processors, at most MAXIMUM_WAIT_OBJECTS.
uint32_t CoreCount();

// A copy of `size` bytes into fresh pages, on every core for a large one:
// touching fresh pages is most of what such a copy costs.
void CopyOnCores(uint8_t* to, const uint8_t* from, size_t size);

// A zeroed work record; null when memory runs out. FreePictureWork frees
// every input and output it holds.
PictureWork* MakePictureWork();
void FreePictureWork(PictureWork* work);

// On the worker, inside decode: the checked picture's palette into the work
// and its rows into a surface made for a canvas of canvas_width x
// layout.height, as DrawPictureIntoCanvas would draw them, the reduction's
// mapping on every core. False when memory ran out or no surface could be
// made.
bool DrawPictureRows(const DibLayout& layout, const uint8_t* rows, size_t row_bytes,
                     uint32_t canvas_width, PictureWork* work);

// Hands the work to the save worker and shows the wait cursor once it has
// run kWaitCursorDelayMs. Without a worker it decodes and finishes on the
// spot. Either way the work is the job's from here on.
void QueuePictureJob(HWND window, PictureWork* work);
// kPictureDoneMessage: every finished picture replaces the canvas in turn,
// and its command's finish runs; while a stroke is being drawn they wait
// for its end.
void FinishPictureJobs(HWND window);
// The drawn work's surface becomes the canvas and its palette entries are
// written over the canvas's: false, with the canvas as it was, when the
// surface could not be adopted.
bool PutPictureIntoCanvas(PictureWork* work);
