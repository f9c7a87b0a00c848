// The undo history of the one canvas, and the undo and redo commands.
// Every change of the canvas records its step here before it changes
// anything (canvas/history.h says what each step saves):
// - strokes: RecordStrokeSegment before each segment is drawn into the
//   canvas, EndStrokeStep once no pen button is held;
// - the whole-canvas menu commands: RecordFlipStep, RecordPixelMapStep;
// - a rectangle a command draws into (Box, Boxfill): RecordRectangleStep
//   with a rectangle that holds every pixel it will write;
// - paste, drop, resize: RecordCanvasReplacement, just before RecreateCanvas.
// Each calls GdiFlush itself before it reads the pixels.
#pragma once

#include <windows.h>

#include <cstdint>

#include "canvas/history.h"

extern History g_history;

// What each recorded step tells the one listener of the canvas's changes
// (the recovery file): a stroke's segment and a command are about to change
// the canvas (a command has settled once its message is handled), an undo
// or redo has changed it, and no pen button is held any more.
enum CanvasChange : uint8_t {
  CanvasChangeStrokeSegment,
  CanvasChangeCommand,
  CanvasChangeUndoRedo,
  CanvasChangeStrokeEnd,
};
typedef void (*CanvasChangeListener)(CanvasChange change);
extern CanvasChangeListener g_canvas_change_listener;  // null: nobody listens

// Canvas coordinates (0 = top row), as the segment is drawn; pen_width in
// pixels.
void RecordStrokeSegment(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t pen_width);
void EndStrokeStep();
// The rectangle [left, right) x [top, bottom) in canvas coordinates, clipped
// to the canvas: one step.
void RecordRectangleStep(int32_t left, int32_t top, int32_t right, int32_t bottom);
void RecordFlipStep();
// map[p]: the value a command turns each byte p into; the palette is saved
// with it when the command rewrites the palette.
void RecordPixelMapStep(const uint8_t map[256], bool save_palette);
// The pixels, the palette and the size, before the canvas is replaced.
void RecordCanvasReplacement();
// At exit, before the canvas goes.
void FreeHistory();

// Ctrl+Z, and Ctrl+Y or Ctrl+Shift+Z: the step, the repaint (with the View
// refitted after a replacement) and the outcome in the caption.
void RunUndoCommand(HWND window);
void RunRedoCommand(HWND window);
