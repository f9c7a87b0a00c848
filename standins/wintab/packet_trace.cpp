#include "standins/wintab/packet_trace.h"

#include <stdio.h>
#include <string.h>

namespace {

// What happened to one packet, performance counter ticks (0: not seen).
struct PacketTimes {
  LONGLONG serial;
  LONGLONG input;    // the device event (mouse mode: the raw event or the hook's call)
  LONGLONG posted;   // just before its message is posted
  LONGLONG taken;    // the program's GetMessageW returns its message
  LONGLONG fetched;  // WTPacket hands it over
  LONGLONG drawn;    // the program's first LineTo after the fetch returns
  LONGLONG flushed;  // the first PeekMessage after that which finds nothing, or
                     // MsgWaitForMultipleObjects, returns (under Wine the window's pixels go
                     // to the X server in either)
  LONGLONG cursor;   // the program's SetCursorPos after the fetch returns
  LONGLONG next;     // the next packet's fetch, or the trace's end
};

const UINT kTraced = 1 << 16;  // the last packets kept
const DWORD kHeaderBytes = 64;
PacketTimes* g_times;
LONGLONG g_pending_input;
volatile LONG g_current = -1;  // the serial last fetched, on the program's thread

typedef BOOL(WINAPI* LineToFunction)(HDC, int, int);
typedef BOOL(WINAPI* PeekMessageFunction)(MSG*, HWND, UINT, UINT, UINT);
typedef BOOL(WINAPI* SetCursorPosFunction)(int, int);
typedef BOOL(WINAPI* GetMessageFunction)(MSG*, HWND, UINT, UINT);
GetMessageFunction g_get_message;
typedef DWORD(WINAPI* MsgWaitFunction)(DWORD, const HANDLE*, BOOL, DWORD, DWORD);
MsgWaitFunction g_msg_wait;
LineToFunction g_line_to;
PeekMessageFunction g_peek_a, g_peek_w;
SetCursorPosFunction g_set_cursor_pos;

LONGLONG Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

PacketTimes* Current() {
  const LONG serial = g_current;
  if (serial < 0) return nullptr;
  PacketTimes* t = &g_times[static_cast<UINT>(serial) % kTraced];
  return t->serial == serial ? t : nullptr;
}

BOOL WINAPI TracedLineTo(HDC dc, int x, int y) {
  const BOOL result = g_line_to(dc, x, y);
  PacketTimes* t = Current();
  if (t != nullptr && t->drawn == 0) t->drawn = Now();
  return result;
}

void NotePeek(BOOL found) {
  if (found) return;
  PacketTimes* t = Current();
  if (t != nullptr && t->drawn != 0 && t->flushed == 0) t->flushed = Now();
}

BOOL WINAPI TracedPeekMessageA(MSG* msg, HWND window, UINT first, UINT last, UINT flags) {
  const BOOL found = g_peek_a(msg, window, first, last, flags);
  NotePeek(found);
  return found;
}

BOOL WINAPI TracedPeekMessageW(MSG* msg, HWND window, UINT first, UINT last, UINT flags) {
  const BOOL found = g_peek_w(msg, window, first, last, flags);
  NotePeek(found);
  return found;
}

BOOL WINAPI TracedGetMessageW(MSG* msg, HWND window, UINT first, UINT last) {
  const BOOL result = g_get_message(msg, window, first, last);
  if (result > 0 && msg->message == 0x7FF0) {
    PacketTimes* t = &g_times[static_cast<UINT>(msg->wParam) % kTraced];
    if (t->serial == static_cast<LONGLONG>(msg->wParam) && t->taken == 0) t->taken = Now();
  }
  return result;
}

// A wait that times out at once flushes the window too.
DWORD WINAPI TracedMsgWait(DWORD count, const HANDLE* handles, BOOL all, DWORD ms, DWORD mask) {
  const DWORD result = g_msg_wait(count, handles, all, ms, mask);
  NotePeek(FALSE);
  return result;
}

BOOL WINAPI TracedSetCursorPos(int x, int y) {
  const BOOL result = g_set_cursor_pos(x, y);
  PacketTimes* t = Current();
  if (t != nullptr && t->cursor == 0) t->cursor = Now();
  return result;
}

template <typename F>
void Patch(const char* library, const char* name, F replacement, F* original) {
  void* old = PatchImport(library, name, reinterpret_cast<void*>(replacement));
  if (old != nullptr) *original = reinterpret_cast<F>(old);
}

}  // namespace

// Points the program's import `name` of `library` at `replacement`; the
// function it called until then, or null when it imports no such function.
void* PatchImport(const char* library_name, const char* name, void* replacement) {
  BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
  const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  for (const IMAGE_IMPORT_DESCRIPTOR* library =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       library->Name != 0; ++library) {
    if (_stricmp(reinterpret_cast<const char*>(base + library->Name), library_name) != 0) continue;
    const DWORD names_at =
        library->OriginalFirstThunk != 0 ? library->OriginalFirstThunk : library->FirstThunk;
    const IMAGE_THUNK_DATA* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + names_at);
    IMAGE_THUNK_DATA* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const IMAGE_IMPORT_BY_NAME* by_name =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (strcmp(reinterpret_cast<const char*>(by_name->Name), name) != 0) continue;
      DWORD protection = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                          &protection))
        return nullptr;
      void* old = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<DWORD_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return old;
    }
  }
  return nullptr;
}

// The trace lives in a mapping of the file itself, so that it is complete
// however the program ends (a benchmark may kill it): a header of 64 bytes
// (the counter's frequency, the number of slots, the 8-byte words of a
// slot), then the slots,
// slot i holding the packet whose serial is i modulo kTraced.
void StartPacketTrace() {
  if (g_times != nullptr) return;
  char value[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA("DRAVO_TABLET_TRACE", value, sizeof value);
  if (length == 0 || length >= sizeof value) return;
  // One file a process: two programs may run with the same environment.
  char path[MAX_PATH + 32];
  snprintf(path, sizeof path, "%s%s.%lu", value[0] == '/' ? "Z:" : "", value,
           GetCurrentProcessId());
  const DWORD bytes = kHeaderBytes + kTraced * sizeof(PacketTimes);
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, bytes, nullptr);
  CloseHandle(file);
  if (mapping == nullptr) return;
  BYTE* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, bytes));
  CloseHandle(mapping);
  if (view == nullptr) return;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  const LONGLONG header[3] = {frequency.QuadPart, kTraced, sizeof(PacketTimes) / 8};
  memcpy(view, header, sizeof header);
  g_times = reinterpret_cast<PacketTimes*>(view + kHeaderBytes);
  Patch("gdi32.dll", "LineTo", TracedLineTo, &g_line_to);
  Patch("user32.dll", "PeekMessageA", TracedPeekMessageA, &g_peek_a);
  Patch("user32.dll", "PeekMessageW", TracedPeekMessageW, &g_peek_w);
  Patch("user32.dll", "SetCursorPos", TracedSetCursorPos, &g_set_cursor_pos);
  Patch("user32.dll", "MsgWaitForMultipleObjects", TracedMsgWait, &g_msg_wait);
  Patch("user32.dll", "GetMessageW", TracedGetMessageW, &g_get_message);
}

bool PacketTraceOn() { return g_times != nullptr; }

void TraceInput() {
  if (g_times != nullptr) g_pending_input = Now();
}

void TracePosted(UINT serial) {
  if (g_times == nullptr) return;
  PacketTimes* t = &g_times[serial % kTraced];
  memset(t, 0, sizeof *t);
  t->serial = serial;
  t->input = g_pending_input;
  g_pending_input = 0;
  t->posted = Now();
}

void TraceFetched(UINT serial) {
  if (g_times == nullptr) return;
  const LONGLONG now = Now();
  PacketTimes* last = Current();
  if (last != nullptr && last->next == 0) last->next = now;
  PacketTimes* t = &g_times[serial % kTraced];
  if (t->serial != static_cast<LONGLONG>(serial)) return;
  t->fetched = now;
  InterlockedExchange(&g_current, static_cast<LONG>(serial));
}
