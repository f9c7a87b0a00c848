// A trace of each packet's way from the driver to the screen, for the
// latency benchmark: switched on by DRAVO_TABLET_TRACE (the file is that
// path with ".PID" added), which only this simulated driver reads; without
// it nothing is timed and the program's imports are left as they are.
#pragma once

#include <windows.h>

// Reads DRAVO_TABLET_TRACE; when it names a file, points the program's
// imports of LineTo, GetMessageW, PeekMessageA/W,
// MsgWaitForMultipleObjects and SetCursorPos at timed wrappers.
void StartPacketTrace();
// Points the program's import `name` of `library` at `replacement`; the
// function it called until then, or null when it imports no such function.
void* PatchImport(const char* library, const char* name, void* replacement);
bool PacketTraceOn();
// The device's event that makes the packet (mouse mode: the raw event or the
// hook's call), its post, and the program's fetch of it.
void TraceInput();
void TracePosted(UINT serial);
void TraceFetched(UINT serial);
