#include "tablet/tablet_binding_win32.h"

#include "tablet/tablet_win32.h"

const char kTabletLibraryName[] = "Wintab32.dll";

HMODULE g_tablet_library = nullptr;

TabletEntry g_tablet_entries[kTabletEntryCount] = {
    {"WTOpenA", 21, nullptr},   {"WTPacket", 24, nullptr}, {"WTEnable", 40, nullptr},
    {"WTOverlap", 41, nullptr}, {"WTClose", 22, nullptr},  {"WTInfoA", 20, nullptr},
    {"WTQueueSizeSet", 85, nullptr},
};

void ConfineLibrarySearch() {
  // Looked up, not imported: systems before it came with an update lack it.
  typedef BOOL(WINAPI * SetDefaultDllDirectoriesFunction)(DWORD flags);
  const FARPROC found =
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories");
  // Through TabletFunction, the one pointer type that converts to any.
  SetDefaultDllDirectoriesFunction set_default_directories =
      reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<TabletFunction>(found));
  // The program's folder and the system folders stay; the working folder,
  // where snapshots are written, goes.
  if (set_default_directories != nullptr &&
      set_default_directories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) != FALSE)
    return;
  SetDllDirectoryA("");
}

void ResolveTabletEntry(TabletEntry* entry) {
  if (g_tablet_library == nullptr) {
    // No box for a missing file or an unreadable disk; the caller reports.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    g_tablet_library = LoadLibraryA(kTabletLibraryName);
    SetErrorMode(previous);
  }
  if (g_tablet_library == nullptr) return;
  const FARPROC found = entry->ordinal != 0
                            ? GetProcAddress(g_tablet_library, MAKEINTRESOURCEA(entry->ordinal))
                            : GetProcAddress(g_tablet_library, entry->name);
  entry->address = reinterpret_cast<TabletFunction>(found);
}

// The entry's address, resolved on first use; null when it cannot be had.
static TabletFunction BoundAddress(TabletEntryIndex index) {
  TabletEntry* entry = &g_tablet_entries[index];
  if (entry->address == nullptr) ResolveTabletEntry(entry);
  return entry->address;
}

HCTX WTOpenA(HWND window, LOGCONTEXTA* context, BOOL enable) {
  WTOpenAFunction function = reinterpret_cast<WTOpenAFunction>(BoundAddress(kEntryWTOpenA));
  return function != nullptr ? function(window, context, enable) : nullptr;
}

BOOL WTPacket(HCTX context, UINT serial, LPVOID packet) {
  WTPacketFunction function = reinterpret_cast<WTPacketFunction>(BoundAddress(kEntryWTPacket));
  return function != nullptr ? function(context, serial, packet) : FALSE;
}

BOOL WTEnable(HCTX context, BOOL enable) {
  WTEnableFunction function = reinterpret_cast<WTEnableFunction>(BoundAddress(kEntryWTEnable));
  return function != nullptr ? function(context, enable) : FALSE;
}

BOOL WTOverlap(HCTX context, BOOL to_top) {
  WTOverlapFunction function = reinterpret_cast<WTOverlapFunction>(BoundAddress(kEntryWTOverlap));
  return function != nullptr ? function(context, to_top) : FALSE;
}

BOOL WTClose(HCTX context) {
  WTCloseFunction function = reinterpret_cast<WTCloseFunction>(BoundAddress(kEntryWTClose));
  return function != nullptr ? function(context) : FALSE;
}

BOOL WTQueueSizeSet(HCTX context, int size) {
  WTQueueSizeSetFunction function =
      reinterpret_cast<WTQueueSizeSetFunction>(BoundAddress(kEntryWTQueueSizeSet));
  return function != nullptr ? function(context, size) : FALSE;
}

UINT WTInfoA(UINT category, UINT index, LPVOID output) {
  WTInfoAFunction function = reinterpret_cast<WTInfoAFunction>(BoundAddress(kEntryWTInfoA));
  return function != nullptr ? function(category, index, output) : 0;
}
