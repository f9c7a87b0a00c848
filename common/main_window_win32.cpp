/*
 * Defines the one main window record, zeroed at program start.
 */
#include "common/main_window_win32.h"

MainWindow g_window;
