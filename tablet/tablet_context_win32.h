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
  int queue_size;      // packets the driver granted its queue; 0: its own size
  bool serial_read;    // a packet of this context was read: last_serial holds its serial
  UINT last_serial;
};

// The queue asked for at the open: this many packets, halved until the
// driver grants it.
constexpr int kLargestTabletQueue = 1024;

extern TabletContext g_tablet_context;

struct PenPositions {
  ScreenPoint current;   // mapped position of the last packet read
  ScreenPoint previous;  // current as it was before that packet
  ScreenPoint cursor;    // where the packets last put the cursor
};

extern PenPositions g_pen_positions;

