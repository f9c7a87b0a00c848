// State of the main window that other subsystems read.
#pragma once

#include <windows.h>

#include <cstdint>

struct MainWindow {
  HINSTANCE instance;
  uint16_t screen_width;   // HORZRES, read once at creation
  uint16_t screen_height;  // VERTRES
  uint16_t frame_width;    // window size minus client size, at creation
  uint16_t frame_height;
  RECT client;  // refreshed on every WM_SIZE; zeros before it
  HMENU menu;   // DRAVO_POP
  HMENU popup;  // its sub-menu 0
};

extern MainWindow g_window;
