// The View: the part of the canvas that the window shows, 1:1. Portable
// arithmetic for fitting it to the screen and stepping the scroll position.
#pragma once

#include <cstdint>

// Where the window may go and what it takes around the View: the work area
// of the window's monitor (the screen less task bars and docks), the
// window's own frame without scroll bars, as measured from the window, and
// the two scroll bars' metrics.
struct FitArea {
  int32_t left, top, right, bottom;  // the work area, screen coordinates
  int32_t frame_width;               // window width minus client width, no bars
  int32_t frame_height;              // caption and borders
  int32_t hscroll_height;            // SM_CYHSCROLL
  int32_t vscroll_width;             // SM_CXVSCROLL
};

struct ViewFit {
  uint16_t view_width, view_height;
  bool horizontal_bar, vertical_bar;  // canvas larger than the View on that axis
  int32_t x, y, width, height;        // the window's new placement
};

// The View and the window for a canvas: the whole canvas when the window
// holds it within the area, else as much as fits with scroll bars; the
// window at the area's top right.
ViewFit ComputeViewFit(uint32_t canvas_width, uint32_t canvas_height, const FitArea& area);

constexpr unsigned kScrollBackCode = 998;     // 48 pixels left or up
constexpr unsigned kScrollForwardCode = 999;  // 48 pixels right or down
constexpr int32_t kScrollKeyStep = 48;

// The new scroll position for one step of the given code.
int32_t ComputeScrollPosition(int32_t position, uint32_t extent, uint32_t page, unsigned code,
                              unsigned thumb);
