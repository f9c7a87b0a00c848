// The View: the part of the canvas that the window shows, 1:1. Portable
// arithmetic for fitting it to the screen and stepping the scroll position.
#pragma once

#include <cstdint>

// The system metrics that fitting reads.
struct FitMetrics {
  int32_t dlg_frame_x, dlg_frame_y;  // SM_CXDLGFRAME, SM_CYDLGFRAME
  int32_t caption;                   // SM_CYCAPTION
  int32_t maximized_x, maximized_y;  // SM_CXMAXIMIZED, SM_CYMAXIMIZED
  int32_t frame_x, frame_y;          // SM_CXFRAME, SM_CYFRAME
  int32_t hscroll_height;            // SM_CYHSCROLL
  int32_t vscroll_width;             // SM_CXVSCROLL
};

struct ViewFit {
  uint16_t view_width, view_height;
  bool horizontal_bar, vertical_bar;  // canvas larger than the View on that axis
  int32_t x, y, width, height;        // the window's new placement
};

ViewFit ComputeViewFit(uint32_t canvas_width, uint32_t canvas_height, const FitMetrics& metrics);

constexpr unsigned kScrollBackCode = 998;     // 48 pixels left or up
constexpr unsigned kScrollForwardCode = 999;  // 48 pixels right or down
constexpr int32_t kScrollKeyStep = 48;

// The new scroll position for one step of the given code.
int32_t ComputeScrollPosition(int32_t position, uint32_t extent, uint32_t page, unsigned code,
                              unsigned thumb);
