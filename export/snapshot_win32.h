// Snapshot saving (Ctrl+S): the canvas as the next file of the ring
// _0000.PNG to _0999.PNG in the current directory.
#pragma once

#include <windows.h>

// Writes the name of the next snapshot (kSnapshotNameBytes with the
// terminator, export/snapshot_name.h) into `buffer`, judged by the last-write
// times of the entries matching "_0???.PNG", files and folders alike.
void NextSnapshotName(char* buffer);

// Encodes the canvas completely, writes it to a temporary file beside the
// snapshots and moves that over the chosen name; a read-only file or a
// folder of that name is never replaced. Shows "saved _0007.PNG" or
// "save failed." in the window's caption. On failure no file has changed.
void SaveSnapshot(HWND window);
