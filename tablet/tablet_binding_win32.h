// The run-time binding to the Wintab library: one TabletEntry per function,
// looked up on its first call, the library loaded on the first call of any.
// A function that cannot be had returns 0 (null, false), like a library that
// reports no tablet.
#pragma once

#include <windows.h>

#include <cstdint>

#include "tablet/wintab_win32.h"

// The address of an entry as stored; each call converts it to its own type.
typedef void (*TabletFunction)();

struct TabletEntry {
  const char* name;        // export name, used when ordinal is 0
  uint32_t ordinal;        // export ordinal; every entry of the program has one
  TabletFunction address;  // null until resolved; never changes afterwards
};

// Indexes of the table.
enum TabletEntryIndex {
  kEntryWTOpenA,
  kEntryWTPacket,
  kEntryWTEnable,
  kEntryWTOverlap,
  kEntryWTClose,
  kEntryWTInfoA,
  kEntryWTQueueSizeSet,
  kTabletEntryCount
};

extern TabletEntry g_tablet_entries[kTabletEntryCount];
extern HMODULE g_tablet_library;         // null until a load succeeds; never released
extern const char kTabletLibraryName[];  // "Wintab32.dll"

// Loads the library if needed (with the system's error boxes off) and fills
// in the entry's address when the library has the function.
void ResolveTabletEntry(TabletEntry* entry);

// The Wintab functions, called through their entries.
typedef HCTX(WINAPI* WTOpenAFunction)(HWND window, LOGCONTEXTA* context, BOOL enable);
typedef BOOL(WINAPI* WTPacketFunction)(HCTX context, UINT serial, LPVOID packet);
typedef BOOL(WINAPI* WTEnableFunction)(HCTX context, BOOL enable);
typedef BOOL(WINAPI* WTOverlapFunction)(HCTX context, BOOL to_top);
typedef BOOL(WINAPI* WTCloseFunction)(HCTX context);
typedef UINT(WINAPI* WTInfoAFunction)(UINT category, UINT index, LPVOID output);
typedef BOOL(WINAPI* WTQueueSizeSetFunction)(HCTX context, int size);

HCTX WTOpenA(HWND window, LOGCONTEXTA* context, BOOL enable);
BOOL WTPacket(HCTX context, UINT serial, LPVOID packet);
BOOL WTEnable(HCTX context, BOOL enable);
BOOL WTOverlap(HCTX context, BOOL to_top);
BOOL WTClose(HCTX context);
UINT WTInfoA(UINT category, UINT index, LPVOID output);
BOOL WTQueueSizeSet(HCTX context, int size);
