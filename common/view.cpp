/*
 * Fits the window around the canvas and steps the scroll position, as pure arithmetic on the
 * arguments. ComputeViewFit tests the width, then the height, then the width again, because a
 * scroll bar for one axis takes room from the other.
 */
#include "common/view.h"

// Values stored into the View keep their low 16 bits; comparisons are
// unsigned 32-bit, as the window arithmetic has always been.
static uint32_t Low16(uint32_t value) { return value & 0xFFFFu; }

// What is left of the available extent beside the frame; at least one pixel,
// however small the work area.
static uint32_t Room(uint32_t available, uint32_t frame) {
  // Without the test, 10 available beside a frame of 16 would wrap to a huge value.
  return available > frame ? Low16(available - frame) : 1u;
}

ViewFit ComputeViewFit(uint32_t canvas_width, uint32_t canvas_height, const FitArea& a) {
  uint32_t view_width = Low16(canvas_width);
  uint32_t view_height = Low16(canvas_height);
  uint32_t frame_width = static_cast<uint32_t>(a.frame_width);
  uint32_t frame_height = static_cast<uint32_t>(a.frame_height);
  const uint32_t available_width = static_cast<uint32_t>(a.right - a.left);
  const uint32_t available_height = static_cast<uint32_t>(a.bottom - a.top);
  const uint32_t bar_height = static_cast<uint32_t>(a.hscroll_height);
  bool horizontal_bar = false;

  if (view_width + frame_width > available_width) {
    frame_height += bar_height;
    view_width = Room(available_width, frame_width);
    horizontal_bar = true;
  }
  if (view_height + frame_height > available_height) {
    frame_width += static_cast<uint32_t>(a.vscroll_width);
    view_height = Room(available_height, frame_height);
    // The vertical bar may now push the width over. Canvas 1900 × 2000, area 1920 × 1080, frame 16
    // × 39, bars 17: the width fits at first (1916), the height becomes 1041, then 1900 + 33 is
    // too wide, so the View ends as 1887 × 1024.
    if (view_width + frame_width > available_width) {
      view_width = Room(available_width, frame_width);
      // If the first test added the bar, view_height already allows for it; a second deduction
      // would count it twice.
      if (!horizontal_bar) {
        frame_height += bar_height;
        view_height = Room(view_height, bar_height);
      }
    }
  }

  ViewFit fit;
  fit.view_width = static_cast<uint16_t>(view_width);
  fit.view_height = static_cast<uint16_t>(view_height);
  fit.horizontal_bar = canvas_width > view_width;
  fit.vertical_bar = canvas_height > view_height;
  fit.width = static_cast<int32_t>(view_width + frame_width);
  fit.height = static_cast<int32_t>(view_height + frame_height);
  // Lines up the right edges; x lies left of the area when the window is wider than it.
  fit.x = a.right - fit.width;
  fit.y = a.top;
  return fit;
}

int32_t ComputeScrollPosition(int32_t position, uint32_t extent, uint32_t page, unsigned code,
                              unsigned thumb) {
  // Needs page <= extent, or the unsigned difference wraps and no longer limits the position.
  const uint32_t last = extent - page;
  // Widened to 64 bits so that stepping back past 0 goes negative: position 30 less page 100 is
  // -70, which becomes 0.
  const int64_t back_page = static_cast<int64_t>(position) - page;
  const int64_t back_step = static_cast<int64_t>(position) - kScrollKeyStep;
  switch (code & 0xFFFFu) {
    case 0:  // SB_LINEUP
      return position == 0 ? 0 : position - 1;
    case 1:  // SB_LINEDOWN
      return static_cast<uint32_t>(position) < last ? position + 1 : position;
    case 2:  // SB_PAGEUP
      return back_page < 0 ? 0 : static_cast<int32_t>(back_page);
    case 3: {  // SB_PAGEDOWN
      const uint32_t next = static_cast<uint32_t>(position) + page;
      // With extent 1000 and page 300 the last position is 700, so a step from 500 to 800 stops
      // there.
      return static_cast<int32_t>(next > last ? last : next);
    }
    case 4:  // SB_THUMBPOSITION
    case 5:  // SB_THUMBTRACK
      return static_cast<int32_t>(thumb & 0xFFFFu);
    case 6:  // SB_TOP
      return 0;
    case 7:  // SB_BOTTOM
      return static_cast<int32_t>(last);
    case kScrollBackCode: return back_step < 0 ? 0 : static_cast<int32_t>(back_step);
    case kScrollForwardCode: {
      const uint32_t next = static_cast<uint32_t>(position) + kScrollKeyStep;
      return static_cast<int32_t>(next > last ? last : next);
    }
    default:  // SB_ENDSCROLL and anything else
      return position;
  }
}
