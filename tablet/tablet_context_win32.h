// The tablet context of the main window, the pen positions and the held
// buttons, as the packet handler keeps them.
#pragma once

#include <windows.h>

#include <cstdint>

#include "tablet/packet_layout.h"
#include "tablet/pen_mapping.h"
#include "tablet/wintab_win32.h"

struct TabletContext {
  LOGCONTEXTA record;  // the default context with the program's six changes,
                       // and the pressure added while pressure is on
  HCTX handle;         // null when the open failed; replaced when pressure
                       // is turned on or off
  PressureAxis pressure_axis;  // the device's, read when pressure goes on
};

extern TabletContext g_tablet_context;

struct PenPositions {
  ScreenPoint current;   // mapped position of the last packet read
  ScreenPoint previous;  // current as it was before that packet
  ScreenPoint cursor;    // where the packets last put the cursor
};

extern PenPositions g_pen_positions;

