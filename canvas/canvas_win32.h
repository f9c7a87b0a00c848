// Making, re-creating and destroying the canvas (its record is in
// common/canvas_record_win32.h), and the WorkArea that snapshot saving
// encodes in.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "common/canvas_record_win32.h"

// The call that makes every surface of the canvas: CreateDIBSection, or in
// tests one that refuses as the system does when memory runs out.
typedef HBITMAP(WINAPI* CreateDibSectionCall)(HDC dc, const BITMAPINFO* info, UINT usage,
                                              void** bits, HANDLE section, DWORD offset);
extern CreateDibSectionCall g_create_dib_section;

constexpr size_t kWorkAreaBytes = 0x400000;
extern uint8_t* g_work_area;  // base of the reserved range

// Told before the canvas's pixels change: canvas rows top to bottom - 1 (top
// row 0) are about to be written; GuardAllCanvasRows tells of every row,
// after which the surface itself may go. Set by the save copies, which take
// the canvas strip by strip while drawing goes on and must copy those rows
// before they change.
typedef void (*CanvasWriteGuard)(int32_t top, int32_t bottom);
extern CanvasWriteGuard g_canvas_write_guard;
void GuardCanvasRows(int32_t top, int32_t bottom);
void GuardAllCanvasRows();

// Start-up: reserves the WorkArea and creates the white 600 x 704 canvas.
// On failure it has shown its message box.
bool CreateCanvas();
// Replaces the surface by one of the new size. The new surface is made first:
// on failure (or a size outside 1..65535, or memory that cannot be
// addressed) the canvas is exactly as before. The palette is kept; the new
// pixels are not initialised.
bool RecreateCanvas(int32_t width, int32_t height);
// The same for a paste or a drop, with the history's step: the canvas that
// goes is recorded once the new surface exists, so that a replacement that
// fails is no step and the steps that could be redone stay.
bool ReplaceCanvas(int32_t width, int32_t height);
// The same, keeping the picture: the top-left corner stays, the picture is
// cut off or extended with white (index 255), the palette is kept. On
// failure the canvas is exactly as before.
bool ResizeCanvas(int32_t width, int32_t height);
void DestroyCanvas();

// A surface made for a canvas ahead of its replacement, on any thread: a
// DIB section in the canvas's layout whose rows the maker writes. It has no
// DC until it is adopted.
struct MadeSurface {
  HBITMAP bitmap;  // null: none made
  uint8_t* pixels;
  int32_t width, height;
};

// Makes a surface of width x height with a black colour table (the palette
// is the canvas's, set once the surface is adopted); the pixels are not
// initialised. False, with nothing made, for a size outside 1..65535, memory
// that cannot be addressed, or a system that refuses.
bool MakeSurface(int32_t width, int32_t height, MadeSurface* surface);
void FreeMadeSurface(MadeSurface* surface);
// On the UI thread, for a paste or a drop: the made surface becomes the
// canvas as ReplaceCanvas would make it, the canvas that goes recorded as
// the history's step; the palette is kept. The surface is the canvas's once
// this returns true; on false the canvas is exactly as before and the
// surface still the caller's.
bool AdoptMadeSurface(MadeSurface* surface);

// Scratch memory of at least `bytes` for one save: committed at the WorkArea
// base when it fits the reservation, else a separate range reserved and
// committed for this save alone. Null on failure. Give it back with
// ReleaseWorkArea(area, bytes) before the message ends.
uint8_t* CommitWorkArea(size_t bytes);
void ReleaseWorkArea(uint8_t* area, size_t bytes);
