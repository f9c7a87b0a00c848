// The simulated tablet driver: a Wintab32.dll of the project's own for the
// tests and for people without a tablet. Scripted mode plays the packets of
// a script file; mouse mode turns the mouse into the pen (left button is
// button 0, middle button 1). Everything it is given goes to a log.
//
// Environment: DRAVO_TABLET_MODE (script or mouse; script when a script is
// named), DRAVO_TABLET_SCRIPT, DRAVO_TABLET_LOG, DRAVO_TABLET_TRACE (packet_trace.h),
// DRAVO_TABLET_MOUSE_INPUT (how mouse mode follows the mouse: ChooseMouseInput).
// Unix paths are accepted.
// The script and log formats are described in tablet/README.md.

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "standins/wintab/packet_trace.h"
#include "tablet/wintab_win32.h"

extern "C" {
UINT WINAPI WTInfoA(UINT category, UINT index, LPVOID output);
HCTX WINAPI WTOpenA(HWND window, LOGCONTEXTA* context, BOOL enable);
BOOL WINAPI WTClose(HCTX context);
BOOL WINAPI WTPacket(HCTX context, UINT serial, LPVOID packet);
BOOL WINAPI WTEnable(HCTX context, BOOL enable);
BOOL WINAPI WTOverlap(HCTX context, BOOL to_top);
BOOL WINAPI WTQueueSizeSet(HCTX context, int size);
}

namespace {

const HCTX kContextHandle = reinterpret_cast<HCTX>(0x0000C7A1);
const UINT kMaxQueue = 1024;  // the most WTQueueSizeSet grants, unless the script says less
const UINT kDefaultQueue = 32;
const DWORD kPollMs = 4;                // "wait fetched" looks at the queue this often
const DWORD kFollowMs = 250;            // a script's growth is looked for at least this often
const ULONGLONG kSpinMs = 25;           // after a line, the file is read again and again this long
const int kSpinCores = 4;               // ... when the program may run on at least this many cores
const UINT kReconcileMessage = WM_APP;  // to the mouse's follower: report held buttons now
const DWORD kWaitFetchedMs = 60000;     // "wait fetched" without a time: a deadline
const DWORD kBurstStepMs = 60000;       // a burst gives up after this long: a deadline

struct QueuedPacket {
  UINT serial;
  DWORD buttons;
  LONG x, y;
  UINT pressure;
  DWORD time;
};

// A packet held back by "collect" or made by "burst", to be played later.
struct HeldPacket {
  DWORD buttons;
  LONG x, y;
  UINT pressure;
};

// The pen's pressure axis in script mode, unless the header says otherwise.
const LONG kPressureMin = 0;
const LONG kPressureMax = 1023;

struct Driver {
  bool started;
  bool mouse_mode;
  char script_path[MAX_PATH];
  LONGLONG script_actions;  // byte offset of the next line to play: after the header, or
                            // where the script stopped when its context was closed
  bool script_ended;        // an "end" line was played
  HANDLE log;
  UINT error_mode_at_attach;
  // Set by the script's header.
  UINT presence;
  bool open_fails;
  UINT open_fails_at;  // only this WTOpenA fails (1 the first), 0 none
  UINT opens;          // WTOpenA calls so far
  UINT queue_size;
  bool has_pressure;  // WTInfoA answers DVC_NPRESSURE
  LONG pressure_min, pressure_max;
  UINT queue_limit;  // the largest size WTQueueSizeSet grants
  LOGCONTEXTA default_context;
  // The open context.
  bool open;
  HWND window;
  LOGCONTEXTA context;
  LONG screen_width, screen_height;  // taken at open: each GetSystemMetrics costs ~75 us under Wine
  volatile LONG enabled;
  volatile LONG stop;
  HANDLE thread;
  DWORD thread_id;
  char mouse_input[16];         // ChooseMouseInput
  HWND mouse_window;            // the window way's raw input window, or null
  HANDLE stop_event;            // manual-reset, set with stop
  HANDLE fetched;               // auto-reset, set when WTPacket hands a packet to a waiting script
  volatile LONG fetch_waiters;  // SetEvent costs ~25 us under Wine: only while one waits
  volatile LONG quiet;          // a burst logs no line per packet
  QueuedPacket queue[kMaxQueue];
  UINT queue_first, queue_count;
  UINT next_serial;
  DWORD held_mask;  // buttons held, for absolute button reports
  // "collect" ... "play": the packets held back, in a growing block.
  bool collecting;
  HeldPacket* held;
  UINT held_count, held_capacity;
  UINT deepest;  // the most packets the queue held at a fetch, during a play
  UINT lose;     // "lose N": packets still to lose
  // During a stream: packets that dropped out of the full queue, and the
  // longest time between two packets fetched (performance counter ticks).
  volatile LONG streaming;
  UINT dropped;
  LONGLONG last_fetch, longest_fetch_gap;
};

Driver g_driver;
CRITICAL_SECTION g_lock;
HINSTANCE g_instance;

void Log(const char* format, ...) {
  if (g_driver.log == INVALID_HANDLE_VALUE || g_driver.log == nullptr) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (length < 0) return;
  if (length > static_cast<int>(sizeof line) - 2) length = sizeof line - 2;
  line[length++] = '\n';
  DWORD written = 0;
  // One write per line, so that lines of the two threads never mix.
  EnterCriticalSection(&g_lock);
  WriteFile(g_driver.log, line, static_cast<DWORD>(length), &written, nullptr);
  LeaveCriticalSection(&g_lock);
}

// Wine hands the Unix environment through: /tmp/x becomes Z:\tmp\x.
bool ReadPathVariable(const char* name, char* path, DWORD capacity) {
  char value[MAX_PATH];
  DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  if (length == 0 || length >= sizeof value) return false;
  const char* prefix = value[0] == '/' ? "Z:" : "";
  if (strlen(prefix) + length + 1 > capacity) return false;
  snprintf(path, capacity, "%s%s", prefix, value);
  if (value[0] == '/')
    for (char* c = path; *c != '\0'; ++c)
      if (*c == '/') *c = '\\';
  return true;
}

void FillDefaultContext(LOGCONTEXTA* context) {
  memset(context, 0, sizeof *context);
  snprintf(context->lcName, sizeof context->lcName, "Dravo simulated tablet");
  context->lcMsgBase = WT_DEFBASE;
  context->lcPktRate = 100;
  context->lcPktData = 0x01FF;  // context to y
  context->lcMoveMask = 0x01FF;
  context->lcBtnDnMask = 0xFFFFFFFF;
  context->lcBtnUpMask = 0xFFFFFFFF;
  context->lcInExtX = 15200;
  context->lcInExtY = 9500;
  // Output in screen pixels, y upwards.
  context->lcOutExtX = GetSystemMetrics(SM_CXSCREEN);
  context->lcOutExtY = GetSystemMetrics(SM_CYSCREEN);
  context->lcSensX = context->lcSensY = context->lcSensZ = 0x10000;
  context->lcSysMode = FALSE;
  context->lcSysExtX = GetSystemMetrics(SM_CXSCREEN);
  context->lcSysExtY = GetSystemMetrics(SM_CYSCREEN);
  context->lcSysSensX = context->lcSysSensY = 0x10000;
}

struct ContextField {
  const char* name;
  size_t offset;
};

#define FIELD(name) \
  { #name, offsetof(LOGCONTEXTA, name) }
const ContextField kContextFields[] = {
    FIELD(lcOptions),   FIELD(lcStatus),   FIELD(lcLocks),    FIELD(lcMsgBase),  FIELD(lcDevice),
    FIELD(lcPktRate),   FIELD(lcPktData),  FIELD(lcPktMode),  FIELD(lcMoveMask), FIELD(lcBtnDnMask),
    FIELD(lcBtnUpMask), FIELD(lcInOrgX),   FIELD(lcInOrgY),   FIELD(lcInOrgZ),   FIELD(lcInExtX),
    FIELD(lcInExtY),    FIELD(lcInExtZ),   FIELD(lcOutOrgX),  FIELD(lcOutOrgY),  FIELD(lcOutOrgZ),
    FIELD(lcOutExtX),   FIELD(lcOutExtY),  FIELD(lcOutExtZ),  FIELD(lcSensX),    FIELD(lcSensY),
    FIELD(lcSensZ),     FIELD(lcSysMode),  FIELD(lcSysOrgX),  FIELD(lcSysOrgY),  FIELD(lcSysExtX),
    FIELD(lcSysExtY),   FIELD(lcSysSensX), FIELD(lcSysSensY),
};
#undef FIELD

// Numbers may be decimal or 0x hex, negative, or up to 2^32 - 1.
bool ParseNumber(const char* text, long long* value) {
  if (text == nullptr) return false;
  char* end = nullptr;
  *value = strtoll(text, &end, 0);
  return end != text && *end == '\0';
}

bool SetContextField(LOGCONTEXTA* context, const char* name, const char* value) {
  if (strcmp(name, "lcName") == 0) {
    memset(context->lcName, 0, sizeof context->lcName);
    strncpy(context->lcName, value, sizeof context->lcName - 1);
    return true;
  }
  long long number = 0;
  if (!ParseNumber(value, &number)) return false;
  for (const ContextField& field : kContextFields) {
    if (strcmp(field.name, name) != 0) continue;
    const DWORD bits = static_cast<DWORD>(number);
    memcpy(reinterpret_cast<char*>(context) + field.offset, &bits, sizeof bits);
    return true;
  }
  return false;
}

// Reads a script line by line; a line counts once its newline is there.
struct ScriptReader {
  HANDLE file;
  HANDLE change;  // change notification on the script's folder, while following
  char buffer[4096];
  DWORD used;
  LONGLONG consumed;  // bytes of the lines handed out so far
  ULONGLONG grew_at;  // GetTickCount64 when the last read found bytes
  bool rereads;       // a core to spare for reading again (WaitForScriptGrowth)
};

// Whether the process may run on kSpinCores cores or more.
bool CoresToSpare() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return false;
  int cores = 0;
  for (; process != 0; process &= process - 1) ++cores;
  return cores >= kSpinCores;
}

bool OpenScript(ScriptReader* reader, LONGLONG offset) {
  reader->file = CreateFileA(g_driver.script_path, GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  reader->used = 0;
  reader->consumed = offset;
  reader->change = INVALID_HANDLE_VALUE;
  reader->grew_at = 0;
  reader->rereads = CoresToSpare();
  if (reader->file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER position;
  position.QuadPart = offset;
  SetFilePointerEx(reader->file, position, nullptr, FILE_BEGIN);
  return true;
}

// Waits until the script's folder changes (a line appended), the driver is
// told to stop, or kFollowMs pass. For kSpinMs after the file last grew it
// only yields and lets the caller read again: a pen's next move comes within
// that time, and a notice of the change reaches this thread through
// wineserver, two wake-ups that would come between the line and its packet.
// That takes a core while lines come, so only where there are cores to
// spare: on two, the busy thread delays the very threads that draw.
// The notification is armed before the first wait and again before each
// read after one, so a line appended between the read and the wait still
// wakes it. The folder's other files (the log beside the script) wake it
// too: the read then finds nothing.
void WaitForScriptGrowth(ScriptReader* reader) {
  if (reader->rereads && GetTickCount64() - reader->grew_at < kSpinMs) {
    SwitchToThread();
    return;
  }
  if (reader->change == INVALID_HANDLE_VALUE) {
    char folder[MAX_PATH];
    snprintf(folder, sizeof folder, "%s", g_driver.script_path);
    char* slash = strrchr(folder, '\\');
    if (slash == nullptr) snprintf(folder, sizeof folder, ".");
    if (slash != nullptr) *slash = '\0';
    reader->change = FindFirstChangeNotificationA(
        folder, FALSE, FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    if (reader->change != INVALID_HANDLE_VALUE) return;  // armed: read once more
    Sleep(kPollMs);  // no notification from this file system: look again soon
    return;
  }
  const HANDLE events[2] = {reader->change, g_driver.stop_event};
  if (WaitForMultipleObjects(2, events, FALSE, kFollowMs) == WAIT_OBJECT_0)
    FindNextChangeNotification(reader->change);
}

void CloseScript(ScriptReader* reader) {
  if (reader->change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(reader->change);
  CloseHandle(reader->file);
}

// false at the end of the file, or when told to stop while following it.
bool ReadScriptLine(ScriptReader* reader, char* line, size_t capacity, bool follow) {
  for (;;) {
    char* newline = static_cast<char*>(memchr(reader->buffer, '\n', reader->used));
    if (newline != nullptr) {
      const size_t length = static_cast<size_t>(newline - reader->buffer);
      const size_t kept = length < capacity - 1 ? length : capacity - 1;
      memcpy(line, reader->buffer, kept);
      line[kept] = '\0';
      if (kept > 0 && line[kept - 1] == '\r') line[kept - 1] = '\0';
      reader->used -= static_cast<DWORD>(length + 1);
      memmove(reader->buffer, newline + 1, reader->used);
      reader->consumed += static_cast<LONGLONG>(length + 1);
      return true;
    }
    if (reader->used == sizeof reader->buffer) reader->used = 0;  // overlong line: dropped
    DWORD got = 0;
    ReadFile(reader->file, reader->buffer + reader->used, sizeof reader->buffer - reader->used,
             &got, nullptr);
    reader->used += got;
    if (got > 0) {
      reader->grew_at = GetTickCount64();
      continue;
    }
    if (!follow || g_driver.stop != 0) return false;
    WaitForScriptGrowth(reader);
  }
}

// Splits a line into at most `capacity` words; the rest of the line after
// the words stays in the last one.
int SplitWords(char* line, char** words, int capacity) {
  int count = 0;
  char* c = line;
  while (count < capacity) {
    while (*c == ' ' || *c == '\t') ++c;
    if (*c == '\0' || *c == '#') break;
    words[count++] = c;
    if (count == capacity) break;
    while (*c != '\0' && *c != ' ' && *c != '\t') ++c;
    if (*c != '\0') *c++ = '\0';
  }
  return count;
}

// Header lines: they set up the driver before the program first asks.
bool ApplyHeaderLine(char** words, int count) {
  long long number = 0;
  if (strcmp(words[0], "presence") == 0 && count == 2 && ParseNumber(words[1], &number)) {
    g_driver.presence = static_cast<UINT>(number);
    return true;
  }
  if (strcmp(words[0], "open") == 0 && count == 2 && strcmp(words[1], "fail") == 0) {
    g_driver.open_fails = true;
    return true;
  }
  if (strcmp(words[0], "open") == 0 && count == 3 && strcmp(words[1], "fail") == 0 &&
      ParseNumber(words[2], &number) && number >= 1) {
    g_driver.open_fails_at = static_cast<UINT>(number);
    return true;
  }
  if (strcmp(words[0], "queue") == 0 && count == 2 && ParseNumber(words[1], &number) &&
      number >= 1 && number <= kMaxQueue) {
    g_driver.queue_size = static_cast<UINT>(number);
    return true;
  }
  if (strcmp(words[0], "queue") == 0 && count == 3 && strcmp(words[1], "max") == 0 &&
      ParseNumber(words[2], &number) && number >= 1 && number <= kMaxQueue) {
    g_driver.queue_limit = static_cast<UINT>(number);
    return true;
  }
  if (strcmp(words[0], "context") == 0 && count == 3)
    return SetContextField(&g_driver.default_context, words[1], words[2]);
  long long top = 0;
  if (strcmp(words[0], "pressure") == 0 && count == 2 && strcmp(words[1], "none") == 0) {
    g_driver.has_pressure = false;
    return true;
  }
  if (strcmp(words[0], "pressure") == 0 && count == 3 && ParseNumber(words[1], &number) &&
      ParseNumber(words[2], &top)) {
    g_driver.pressure_min = static_cast<LONG>(number);
    g_driver.pressure_max = static_cast<LONG>(top);
    return true;
  }
  return false;
}

bool IsHeaderWord(const char* word) {
  return strcmp(word, "presence") == 0 || strcmp(word, "open") == 0 || strcmp(word, "queue") == 0 ||
         strcmp(word, "context") == 0 || strcmp(word, "pressure") == 0;
}

void ReadScriptHeader() {
  ScriptReader reader;
  if (!OpenScript(&reader, 0)) {
    Log("error script=%s unreadable", g_driver.script_path);
    return;
  }
  char line[1024];
  char copy[1024];
  unsigned number = 0;
  for (;;) {
    const LONGLONG start = reader.consumed;
    if (!ReadScriptLine(&reader, line, sizeof line, false)) break;
    ++number;
    snprintf(copy, sizeof copy, "%s", line);
    char* words[3];
    const int count = SplitWords(line, words, 3);
    if (count == 0) continue;
    if (!IsHeaderWord(words[0])) {
      g_driver.script_actions = start;
      CloseScript(&reader);
      return;
    }
    if (!ApplyHeaderLine(words, count)) Log("error line=%u text=%s", number, copy);
  }
  g_driver.script_actions = reader.consumed;
  CloseScript(&reader);
}

// Everything the driver needs, once, at the first call of any export.
void StartDriver() {
  EnterCriticalSection(&g_lock);
  if (g_driver.started) {
    LeaveCriticalSection(&g_lock);
    return;
  }
  g_driver.started = true;
  g_driver.presence = sizeof(LOGCONTEXTA);
  g_driver.queue_size = kDefaultQueue;
  g_driver.queue_limit = kMaxQueue;
  g_driver.next_serial = 1;
  g_driver.fetched = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  g_driver.stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  FillDefaultContext(&g_driver.default_context);

  char log_path[MAX_PATH];
  g_driver.log = INVALID_HANDLE_VALUE;
  if (ReadPathVariable("DRAVO_TABLET_LOG", log_path, sizeof log_path))
    g_driver.log = CreateFileA(log_path, FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool have_script =
      ReadPathVariable("DRAVO_TABLET_SCRIPT", g_driver.script_path, sizeof g_driver.script_path);
  char mode[16] = "";
  GetEnvironmentVariableA("DRAVO_TABLET_MODE", mode, sizeof mode);
  g_driver.mouse_mode = strcmp(mode, "mouse") == 0 || (strcmp(mode, "script") != 0 && !have_script);
  // The mouse has no pressure.
  g_driver.has_pressure = !g_driver.mouse_mode;
  g_driver.pressure_min = kPressureMin;
  g_driver.pressure_max = kPressureMax;
  LeaveCriticalSection(&g_lock);

  Log("attach errormode=0x%04x mode=%s", g_driver.error_mode_at_attach,
      g_driver.mouse_mode ? "mouse" : "script");
  if (!g_driver.mouse_mode && have_script) ReadScriptHeader();
}

// Packet fields in the order of their bits; the program asks for buttons,
// x and y only, but a driver writes whatever the context asked for.
DWORD WritePacket(const QueuedPacket& queued, BYTE* out) {
  const WTPKT data = g_driver.context.lcPktData;
  DWORD size = 0;
  for (WTPKT bit = PK_CONTEXT; bit <= PK_ROTATION; bit <<= 1) {
    if ((data & bit) == 0) continue;
    DWORD value = 0;
    DWORD bytes = 4;
    if (bit == PK_CONTEXT) value = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(kContextHandle));
    if (bit == PK_TIME) value = queued.time;
    if (bit == PK_CHANGED) value = data;
    if (bit == PK_SERIAL_NUMBER) value = queued.serial;
    if (bit == PK_CURSOR) value = 1;
    if (bit == PK_BUTTONS) value = queued.buttons;
    if (bit == PK_X) value = static_cast<DWORD>(queued.x);
    if (bit == PK_Y) value = static_cast<DWORD>(queued.y);
    if (bit == PK_NORMAL_PRESSURE) value = queued.pressure;
    if (bit == PK_ORIENTATION || bit == PK_ROTATION) bytes = 12;
    memset(out + size, 0, bytes);
    memcpy(out + size, &value, sizeof value);
    size += bytes;
  }
  return size;
}

// Queues one packet and posts its message. The oldest packet drops out when
// the queue is full, as a driver's queue does.
UINT QueuePacket(DWORD buttons, LONG x, LONG y, UINT pressure) {
  EnterCriticalSection(&g_lock);
  const UINT serial = g_driver.next_serial++;
  // "lose N": the packet is gone before the program can fetch it, as when
  // the queue overflows; its message still comes.
  const bool lost = g_driver.lose > 0;
  if (lost) {
    --g_driver.lose;
  } else {
    if (g_driver.queue_count == g_driver.queue_size) {
      g_driver.queue_first = (g_driver.queue_first + 1) % kMaxQueue;
      --g_driver.queue_count;
      ++g_driver.dropped;
    }
    QueuedPacket& slot = g_driver.queue[(g_driver.queue_first + g_driver.queue_count) % kMaxQueue];
    slot.serial = serial;
    slot.buttons = buttons;
    slot.x = x;
    slot.y = y;
    slot.pressure = pressure;
    slot.time = GetTickCount();
    ++g_driver.queue_count;
  }
  LeaveCriticalSection(&g_lock);

  const bool messages = (g_driver.context.lcOptions & CXO_MESSAGES) != 0;
  if (g_driver.quiet == 0)
    Log("post serial=%u buttons=0x%08lx x=%ld y=%ld message=%s pressure=%u%s", serial, buttons, x,
        y, messages ? "0x7ff0" : "none", pressure, lost ? " lost" : "");
  TracePosted(serial);
  // The window way makes its packets on the window's own thread: there the
  // message is handed to the window at once, as a call, where a post would
  // cost the thread another trip through wineserver before it took it.
  if (messages && g_driver.mouse_window != nullptr)
    SendMessageA(g_driver.window, g_driver.context.lcMsgBase, serial,
                 reinterpret_cast<LPARAM>(kContextHandle));
  else if (messages)
    PostMessageA(g_driver.window, g_driver.context.lcMsgBase, serial,
                 reinterpret_cast<LPARAM>(kContextHandle));
  return serial;
}

// The packet of a script command: held back while collecting, else queued
// and posted at once. False when no memory is left to hold it.
bool QueueOrHold(DWORD buttons, LONG x, LONG y, UINT pressure) {
  if (!g_driver.collecting) {
    QueuePacket(buttons, x, y, pressure);
    return true;
  }
  if (g_driver.held_count == g_driver.held_capacity) {
    const UINT capacity = g_driver.held_capacity == 0 ? 1024 : 2 * g_driver.held_capacity;
    void* grown = realloc(g_driver.held, capacity * sizeof(HeldPacket));
    if (grown == nullptr) return false;
    g_driver.held = static_cast<HeldPacket*>(grown);
    g_driver.held_capacity = capacity;
  }
  g_driver.held[g_driver.held_count++] = {buttons, x, y, pressure};
  return true;
}

// A button event as the context reports buttons: relative (button number and
// event) when lcPktMode has PK_BUTTONS, else the mask of held buttons.
DWORD ButtonReport(UINT button, UINT event) {
  if (event == 2 && button < 32) g_driver.held_mask |= 1u << button;
  if (event == 1 && button < 32) g_driver.held_mask &= ~(1u << button);
  if ((g_driver.context.lcPktMode & PK_BUTTONS) != 0) return MAKELONG(button, event);
  return g_driver.held_mask;
}

bool QueueEmpty() {
  EnterCriticalSection(&g_lock);
  const bool empty = g_driver.queue_count == 0;
  LeaveCriticalSection(&g_lock);
  return empty;
}

// Until every packet posted so far was fetched (or dropped out).
bool WaitFetched(DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  InterlockedIncrement(&g_driver.fetch_waiters);
  bool fetched = true;
  while (!QueueEmpty()) {
    if (g_driver.stop != 0 || GetTickCount() - start >= timeout_ms) {
      fetched = false;
      break;
    }
    WaitForSingleObject(g_driver.fetched, kPollMs);
  }
  InterlockedDecrement(&g_driver.fetch_waiters);
  return fetched;
}

// The same for a burst: yields instead of sleeping, so that the next packet
// follows the fetch at once.
bool SpinUntilFetched(DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  while (!QueueEmpty()) {
    if (g_driver.stop != 0 || GetTickCount() - start >= timeout_ms) return false;
    SwitchToThread();
  }
  return true;
}

void Pause(DWORD ms) { WaitForSingleObject(g_driver.stop_event, ms); }

// The loading program's SetCursorPos, counted and timed while packets are
// played, so that a benchmark can tell what share of the program's time the
// cursor takes: the program's import of it is pointed here at the first
// play. Only the program's thread calls it.
typedef BOOL(WINAPI* SetCursorPosFunction)(int, int);
SetCursorPosFunction g_program_set_cursor_pos;
volatile LONG g_cursor_calls;
volatile LONGLONG g_cursor_ticks;

BOOL WINAPI CountedSetCursorPos(int x, int y) {
  LARGE_INTEGER begin, end;
  QueryPerformanceCounter(&begin);
  const BOOL result = g_program_set_cursor_pos(x, y);
  QueryPerformanceCounter(&end);
  InterlockedIncrement(&g_cursor_calls);
  g_cursor_ticks += end.QuadPart - begin.QuadPart;
  return result;
}

// Points the loading program's import of user32's SetCursorPos at
// CountedSetCursorPos; false when the program imports no such function.
bool CountProgramCursorMoves() {
  if (g_program_set_cursor_pos != nullptr) return true;
  g_program_set_cursor_pos = reinterpret_cast<SetCursorPosFunction>(
      PatchImport("user32.dll", "SetCursorPos", reinterpret_cast<void*>(CountedSetCursorPos)));
  return g_program_set_cursor_pos != nullptr;
}

// Plays the held packets and logs `word n=N done=D ms=T rate=P deepest=K
// cursor=C cursor_ms=M` (C and M: the program's SetCursorPos calls and the
// time they took, -1 when they cannot be counted). One at a time, each is
// posted once the one before was fetched; queued, as a device does, as many
// as the queue holds are queued and posted at once, and the next fill
// follows once the program has fetched them all, so that it drains several
// per wake-up and none drops out.
void PlayHeld(const char* word, bool queued) {
  const bool counted = CountProgramCursorMoves();
  InterlockedExchange(&g_cursor_calls, 0);
  g_cursor_ticks = 0;
  LARGE_INTEGER frequency, begin, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  InterlockedExchange(&g_driver.quiet, 1);
  EnterCriticalSection(&g_lock);
  g_driver.deepest = 0;
  LeaveCriticalSection(&g_lock);
  const UINT count = g_driver.held_count;
  UINT done = 0;
  while (done < count && g_driver.stop == 0) {
    UINT room = 1;
    if (queued) {
      EnterCriticalSection(&g_lock);
      room = g_driver.queue_size - g_driver.queue_count;
      LeaveCriticalSection(&g_lock);
    }
    for (UINT i = 0; i < room && done < count; ++i, ++done) {
      const HeldPacket& packet = g_driver.held[done];
      QueuePacket(packet.buttons, packet.x, packet.y, packet.pressure);
    }
    if (!SpinUntilFetched(kBurstStepMs)) break;
  }
  InterlockedExchange(&g_driver.quiet, 0);
  QueryPerformanceCounter(&end);
  const double ticks = static_cast<double>(frequency.QuadPart) / 1000.0;
  const double ms = static_cast<double>(end.QuadPart - begin.QuadPart) / ticks;
  EnterCriticalSection(&g_lock);
  const UINT deepest = g_driver.deepest;
  LeaveCriticalSection(&g_lock);
  Log("%s n=%u done=%u ms=%.1f rate=%.0f deepest=%u cursor=%ld cursor_ms=%.1f", word, count, done,
      ms, ms > 0 ? done * 1000.0 / ms : 0.0, deepest, counted ? g_cursor_calls : -1L,
      counted ? static_cast<double>(g_cursor_ticks) / ticks : -1.0);
  g_driver.held_count = 0;
  g_driver.collecting = false;
}

// burst N X0 Y0 X1 Y1 [queued] [pressure P0 P1]: N packets back and forth
// along the line, one output unit apart on the longer axis, the pressure
// going from P0 at the first point to P1 at the second, played as PlayHeld
// says.
bool RunBurst(UINT count, LONG x0, LONG y0, LONG x1, LONG y1, bool queued, LONG p0, LONG p1) {
  const LONG dx = x1 - x0;
  const LONG dy = y1 - y0;
  LONG steps = labs(dx) > labs(dy) ? labs(dx) : labs(dy);
  if (steps == 0) steps = 1;
  g_driver.collecting = true;
  g_driver.held_count = 0;
  for (UINT done = 0; done < count; ++done) {
    LONG t = static_cast<LONG>((done + 1) % (2 * steps));
    if (t > steps) t = 2 * steps - t;
    const UINT pressure = static_cast<UINT>(p0 + (p1 - p0) * static_cast<LONGLONG>(t) / steps);
    if (!QueueOrHold(ButtonReport(0, 0), x0 + dx * t / steps, y0 + dy * t / steps, pressure)) {
      g_driver.collecting = false;
      g_driver.held_count = 0;
      return false;
    }
  }
  PlayHeld("burst", queued);
  return true;
}

// stream N RATE X0 Y0 X1 Y1: N packets back and forth along the line, as
// burst draws it, at a steady RATE a second whatever the program does, as a
// device sends them: when the program falls behind, the full queue drops
// its oldest packet. Then waits until the program has fetched what is left
// and logs `stream n=N rate=R ms=T dropped=D longest_ms=G`: D packets
// dropped out of the queue, G the longest time between two fetches.
bool RunStream(UINT count, UINT rate, LONG x0, LONG y0, LONG x1, LONG y1) {
  const LONG dx = x1 - x0;
  const LONG dy = y1 - y0;
  LONG steps = labs(dx) > labs(dy) ? labs(dx) : labs(dy);
  if (steps == 0) steps = 1;
  LARGE_INTEGER frequency, begin, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  EnterCriticalSection(&g_lock);
  g_driver.dropped = 0;
  g_driver.last_fetch = begin.QuadPart;
  g_driver.longest_fetch_gap = 0;
  LeaveCriticalSection(&g_lock);
  InterlockedExchange(&g_driver.quiet, 1);
  InterlockedExchange(&g_driver.streaming, 1);
  UINT done = 0;
  while (done < count && g_driver.stop == 0) {
    QueryPerformanceCounter(&now);
    const LONGLONG due = (now.QuadPart - begin.QuadPart) * rate / frequency.QuadPart + 1;
    for (; done < count && static_cast<LONGLONG>(done) < due; ++done) {
      LONG t = static_cast<LONG>((done + 1) % (2 * steps));
      if (t > steps) t = 2 * steps - t;
      QueuePacket(ButtonReport(0, 0), x0 + dx * t / steps, y0 + dy * t / steps, 0);
    }
    Sleep(1);
  }
  SpinUntilFetched(kBurstStepMs);
  InterlockedExchange(&g_driver.streaming, 0);
  InterlockedExchange(&g_driver.quiet, 0);
  QueryPerformanceCounter(&now);
  const double ticks = static_cast<double>(frequency.QuadPart) / 1000.0;
  EnterCriticalSection(&g_lock);
  const UINT dropped = g_driver.dropped;
  const LONGLONG longest = g_driver.longest_fetch_gap;
  LeaveCriticalSection(&g_lock);
  Log("stream n=%u rate=%u ms=%.1f dropped=%u longest_ms=%.1f", count, rate,
      static_cast<double>(now.QuadPart - begin.QuadPart) / ticks, dropped,
      static_cast<double>(longest) / ticks);
  return true;
}

bool Coordinates(char** words, int first, LONG* x, LONG* y) {
  long long vx = 0, vy = 0;
  if (!ParseNumber(words[first], &vx) || !ParseNumber(words[first + 1], &vy)) return false;
  *x = static_cast<LONG>(vx);
  *y = static_cast<LONG>(vy);
  return true;
}

// The pressure that may follow a packet line's numbers: words[at], 0 when the
// line ends before it. False when it is there and not a number.
bool PacketPressure(char** words, int count, int at, UINT* pressure) {
  *pressure = 0;
  if (count <= at) return true;
  long long value = 0;
  if (count != at + 1 || !ParseNumber(words[at], &value)) return false;
  *pressure = static_cast<UINT>(value);
  return true;
}

// One line of the script's body; false when the line is not understood.
bool RunAction(char** words, int count, bool* finished) {
  const char* verb = words[0];
  long long a = 0, b = 0;
  LONG x = 0, y = 0;
  UINT pressure = 0;
  if ((strcmp(verb, "down") == 0 || strcmp(verb, "up") == 0) && count >= 4 &&
      ParseNumber(words[1], &a) && a >= 0 && a <= 0xFFFF && Coordinates(words, 2, &x, &y) &&
      PacketPressure(words, count, 4, &pressure)) {
    return QueueOrHold(ButtonReport(static_cast<UINT>(a), verb[0] == 'd' ? 2 : 1), x, y,
                       pressure);
  }
  if (strcmp(verb, "move") == 0 && count >= 3 && Coordinates(words, 1, &x, &y) &&
      PacketPressure(words, count, 3, &pressure))
    return QueueOrHold(ButtonReport(0, 0), x, y, pressure);
  if (strcmp(verb, "raw") == 0 && count >= 4 && ParseNumber(words[1], &a) &&
      Coordinates(words, 2, &x, &y) && PacketPressure(words, count, 4, &pressure))
    return QueueOrHold(static_cast<DWORD>(a), x, y, pressure);
  if (strcmp(verb, "collect") == 0 && count == 1) {
    g_driver.collecting = true;
    return true;
  }
  if (strcmp(verb, "play") == 0 && count == 2 &&
      (strcmp(words[1], "one") == 0 || strcmp(words[1], "queued") == 0)) {
    PlayHeld("play", words[1][0] == 'q');
    return true;
  }
  if (strcmp(verb, "post") == 0 && count == 2 && ParseNumber(words[1], &a)) {
    PostMessageA(g_driver.window, g_driver.context.lcMsgBase, static_cast<WPARAM>(a),
                 reinterpret_cast<LPARAM>(kContextHandle));
    Log("post serial=%u only", static_cast<UINT>(a));
    return true;
  }
  if (strcmp(verb, "pause") == 0 && count == 2 && ParseNumber(words[1], &a) && a >= 0) {
    Pause(static_cast<DWORD>(a));
    return true;
  }
  if (strcmp(verb, "wait") == 0 && count >= 2 && strcmp(words[1], "fetched") == 0) {
    DWORD timeout = kWaitFetchedMs;
    if (count == 3 && ParseNumber(words[2], &b) && b >= 0) timeout = static_cast<DWORD>(b);
    if (!WaitFetched(timeout)) Log("wait fetched timeout");
    return count <= 3;
  }
  if (strcmp(verb, "mark") == 0 && count == 2) {
    Log("mark %s", words[1]);
    return true;
  }
  if (strcmp(verb, "burst") == 0 && count >= 6 && ParseNumber(words[1], &a) && a >= 0) {
    LONG x1 = 0, y1 = 0;
    if (!Coordinates(words, 2, &x, &y) || !Coordinates(words, 4, &x1, &y1)) return false;
    int next = 6;
    const bool queued = count > next && strcmp(words[next], "queued") == 0;
    if (queued) ++next;
    LONG p0 = 0, p1 = 0;
    if (count == next + 3 && strcmp(words[next], "pressure") == 0) {
      if (!Coordinates(words, next + 1, &p0, &p1)) return false;
      next += 3;
    }
    if (count != next) return false;
    return RunBurst(static_cast<UINT>(a), x, y, x1, y1, queued, p0, p1);
  }
  if (strcmp(verb, "stream") == 0 && count == 7 && ParseNumber(words[1], &a) && a >= 0 &&
      ParseNumber(words[2], &b) && b >= 1) {
    LONG x1 = 0, y1 = 0;
    if (!Coordinates(words, 3, &x, &y) || !Coordinates(words, 5, &x1, &y1)) return false;
    return RunStream(static_cast<UINT>(a), static_cast<UINT>(b), x, y, x1, y1);
  }
  if (strcmp(verb, "lose") == 0 && count == 2 && ParseNumber(words[1], &a) && a >= 0) {
    EnterCriticalSection(&g_lock);
    g_driver.lose = static_cast<UINT>(a);
    LeaveCriticalSection(&g_lock);
    return true;
  }
  if (strcmp(verb, "end") == 0 && count == 1) {
    *finished = true;
    g_driver.script_ended = true;
    return true;
  }
  return false;
}

DWORD WINAPI RunScript(LPVOID) {
  ScriptReader reader;
  if (!OpenScript(&reader, g_driver.script_actions)) return 0;
  char line[1024];
  char copy[1024];
  bool finished = false;
  while (!finished && ReadScriptLine(&reader, line, sizeof line, true)) {
    snprintf(copy, sizeof copy, "%s", line);
    char* words[10];
    const int count = SplitWords(line, words, 10);
    if (count == 0) continue;
    if (!RunAction(words, count, &finished)) Log("error text=%s", copy);
  }
  // A context opened again goes on from here.
  g_driver.script_actions = reader.consumed;
  CloseScript(&reader);
  Log("script end");
  return 0;
}

// Screen pixels to output coordinates of the open context, y upwards.
void ScreenToOutput(POINT point, LONG* x, LONG* y) {
  const LONGLONG width = g_driver.screen_width;
  const LONGLONG height = g_driver.screen_height;
  const LOGCONTEXTA& c = g_driver.context;
  const LONGLONG span_x = static_cast<LONGLONG>(c.lcOutExtX) - c.lcOutOrgX;
  const LONGLONG span_y = static_cast<LONGLONG>(c.lcOutExtY) - c.lcOutOrgY;
  *x = static_cast<LONG>(c.lcOutOrgX + (width > 0 ? point.x * span_x / width : 0));
  *y = static_cast<LONG>(c.lcOutOrgY + (height > 0 ? (height - point.y) * span_y / height : 0));
}

// The mouse as the pen, followed through raw input or a low-level mouse hook
// (ChooseMouseInput): each move the system sees becomes one packet at once,
// none is sampled away. The buttons are reported as the sampler of a device
// would: a press only while the context is enabled (a
// button still held when it is enabled again is reported then), a release
// always, so that no button stays held.
struct MouseFollower {
  bool held[2];      // as the mouse's events said
  bool reported[2];  // as the packets said
  POINT last;        // where the last event was
};

MouseFollower g_mouse;

// Reports what changed since the last packet; `moved`: the event moved the
// mouse (a button event carries its position without a move packet).
void ReportMouse(POINT point, bool moved) {
  LONG x = 0, y = 0;
  ScreenToOutput(point, &x, &y);
  const bool enabled = g_driver.enabled != 0;
  bool sent = false;
  for (UINT button = 0; button < 2; ++button) {
    const bool down = g_mouse.held[button];
    if (down == g_mouse.reported[button] || (down && !enabled)) continue;
    QueuePacket(ButtonReport(button, down ? 2 : 1), x, y, 0);
    g_mouse.reported[button] = down;
    sent = true;
  }
  if (enabled && !sent && moved) QueuePacket(ButtonReport(0, 0), x, y, 0);
}

LRESULT CALLBACK MouseHook(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION) {
    TraceInput();
    const MSLLHOOKSTRUCT* event = reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP)
      g_mouse.held[0] = message == WM_LBUTTONDOWN;
    if (message == WM_MBUTTONDOWN || message == WM_MBUTTONUP)
      g_mouse.held[1] = message == WM_MBUTTONDOWN;
    const bool moved = event->pt.x != g_mouse.last.x || event->pt.y != g_mouse.last.y;
    g_mouse.last = event->pt;
    ReportMouse(event->pt, message == WM_MOUSEMOVE && moved);
  }
  return CallNextHookEx(nullptr, code, message, data);
}

// Raw input of the mouse, to a message-only window: the system queues a raw
// event for each event it takes in and goes on, where a low-level hook
// keeps the thread that read the event waiting for the hook's answer. Wine
// gives each event as a move in screen pixels from where the cursor was
// when it was queued, the message's own point, so the position needs no
// question to the system and stays right when events queue up; the buttons
// come from the event's flags. Also takes kReconcileMessage.
LRESULT CALLBACK RawInputWindow(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kReconcileMessage) ReportMouse(g_mouse.last, false);
  if (message != WM_INPUT) return DefWindowProcA(window, message, wparam, lparam);
  TraceInput();
  RAWINPUT raw;
  UINT size = sizeof raw;
  if (GetRawInputData(reinterpret_cast<HRAWINPUT>(lparam), RID_INPUT, &raw, &size,
                      sizeof(RAWINPUTHEADER)) == static_cast<UINT>(-1) ||
      raw.header.dwType != RIM_TYPEMOUSE)
    return DefWindowProcA(window, message, wparam, lparam);
  const USHORT flags = raw.data.mouse.usButtonFlags;
  if ((flags & (RI_MOUSE_LEFT_BUTTON_DOWN | RI_MOUSE_LEFT_BUTTON_UP)) != 0)
    g_mouse.held[0] = (flags & RI_MOUSE_LEFT_BUTTON_DOWN) != 0;
  if ((flags & (RI_MOUSE_MIDDLE_BUTTON_DOWN | RI_MOUSE_MIDDLE_BUTTON_UP)) != 0)
    g_mouse.held[1] = (flags & RI_MOUSE_MIDDLE_BUTTON_DOWN) != 0;
  const DWORD from = GetMessagePos();
  POINT point = {static_cast<SHORT>(LOWORD(from)) + raw.data.mouse.lLastX,
                 static_cast<SHORT>(HIWORD(from)) + raw.data.mouse.lLastY};
  if ((raw.data.mouse.usFlags & MOUSE_MOVE_ABSOLUTE) != 0) {  // 0 to 65535 across the screen
    point.x = static_cast<LONG>(raw.data.mouse.lLastX * (g_driver.screen_width - 1LL) / 65535);
    point.y = static_cast<LONG>(raw.data.mouse.lLastY * (g_driver.screen_height - 1LL) / 65535);
  }
  const bool moved = point.x != g_mouse.last.x || point.y != g_mouse.last.y;
  g_mouse.last = point;
  ReportMouse(point, moved);
  return DefWindowProcA(window, message, wparam, lparam);  // the system's clean-up of the input
}

// A message-only window that takes the mouse's raw input wherever the
// mouse is, or null when the system gives none.
HWND StartRawInput() {
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = RawInputWindow;
  window_class.hInstance = g_instance;
  window_class.lpszClassName = "DravoSimulatedMouse";
  RegisterClassA(&window_class);
  HWND window = CreateWindowExA(0, window_class.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, g_instance, nullptr);
  if (window == nullptr) return nullptr;
  RAWINPUTDEVICE device = {0x01, 0x02, RIDEV_INPUTSINK, window};  // generic desktop: mouse
  if (RegisterRawInputDevices(&device, 1, sizeof device)) return window;
  DestroyWindow(window);
  return nullptr;
}

void StopRawInput(HWND window) {
  RAWINPUTDEVICE device = {0x01, 0x02, RIDEV_REMOVE, nullptr};
  RegisterRawInputDevices(&device, 1, sizeof device);
  if (!DestroyWindow(window)) PostMessageA(window, WM_CLOSE, 0, 0);  // another thread's
}

// How mouse mode follows the mouse: DRAVO_TABLET_MOUSE_INPUT names it (hook:
// the hook on the driver's thread; raw: raw input on the driver's thread;
// window: raw input on the thread that opens the context, the program's
// window's, which under Wine reads the mouse's X events itself when the
// mouse is over the window, so no other thread stands between the event
// and the packet). Without it: window under Wine, whose raw moves are
// screen pixels; the hook elsewhere, whose events carry the cursor's
// position.
void ChooseMouseInput(char* how, DWORD capacity) {
  how[0] = '\0';
  GetEnvironmentVariableA("DRAVO_TABLET_MOUSE_INPUT", how, capacity);
  if (strcmp(how, "hook") == 0 || strcmp(how, "raw") == 0 || strcmp(how, "window") == 0) return;
  const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  snprintf(how, capacity, "%s", wine ? "window" : "hook");
}

DWORD WINAPI FollowMouse(LPVOID) {
  MSG message;
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // the queue, for kReconcileMessage
  memset(&g_mouse, 0, sizeof g_mouse);
  GetCursorPos(&g_mouse.last);
  HWND raw_window = strcmp(g_driver.mouse_input, "raw") == 0 ? StartRawInput() : nullptr;
  HHOOK hook = nullptr;
  if (raw_window == nullptr) {
    hook = SetWindowsHookExA(WH_MOUSE_LL, MouseHook, g_instance, 0);
    if (hook == nullptr) {
      Log("error text=no mouse hook (%lu)", GetLastError());
      return 0;
    }
  }
  Log("mouse input=%s", raw_window != nullptr ? "raw" : "hook");
  // The hook is called, and raw input handled, while this thread waits for messages.
  while (g_driver.stop == 0) {
    const DWORD woke =
        MsgWaitForMultipleObjects(1, &g_driver.stop_event, FALSE, INFINITE, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) break;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == kReconcileMessage) ReportMouse(g_mouse.last, false);
      DispatchMessageA(&message);
    }
  }
  if (raw_window != nullptr) StopRawInput(raw_window);
  if (hook != nullptr) UnhookWindowsHookEx(hook);
  return 0;
}

void StopThread() {
  if (g_driver.thread == nullptr) return;
  InterlockedExchange(&g_driver.stop, 1);
  SetEvent(g_driver.stop_event);
  WaitForSingleObject(g_driver.thread, 2000);
  CloseHandle(g_driver.thread);
  g_driver.thread = nullptr;
}

void FormatHex(const void* bytes, size_t count, char* out) {
  static const char digits[] = "0123456789abcdef";
  const BYTE* b = static_cast<const BYTE*>(bytes);
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = digits[b[i] >> 4];
    out[2 * i + 1] = digits[b[i] & 15];
  }
  out[2 * count] = '\0';
}

}  // namespace

UINT WINAPI WTInfoA(UINT category, UINT index, LPVOID output) {
  StartDriver();
  UINT result = 0;
  if (category == 0) {
    result = g_driver.presence;
  } else if (category == WTI_DEVICES && index == DVC_NPRESSURE && g_driver.has_pressure) {
    AXIS axis = {g_driver.pressure_min, g_driver.pressure_max, 0, 0};
    if (output != nullptr) memcpy(output, &axis, sizeof axis);
    result = sizeof axis;
  } else if (category == WTI_DEFCONTEXT || category == WTI_DEFSYSCTX) {
    LOGCONTEXTA context = g_driver.default_context;
    if (category == WTI_DEFSYSCTX) context.lcOptions |= CXO_SYSTEM;
    if (output != nullptr) memcpy(output, &context, sizeof context);
    result = sizeof context;
  }
  Log("info category=%u index=%u output=%s result=%u", category, index,
      output != nullptr ? "set" : "null", result);
  return result;
}

HCTX WINAPI WTOpenA(HWND window, LOGCONTEXTA* context, BOOL enable) {
  StartDriver();
  char record[2 * sizeof(LOGCONTEXTA) + 1] = "none";
  if (context != nullptr) FormatHex(context, sizeof *context, record);
  ++g_driver.opens;
  const bool refused = g_driver.open_fails || g_driver.opens == g_driver.open_fails_at ||
                       g_driver.open || context == nullptr;
  Log("open window=0x%08lx enable=%d result=0x%08lx record=%s",
      static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(window)), enable,
      refused ? 0ul : static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(kContextHandle)),
      record);
  if (refused) return nullptr;
  g_driver.context = *context;
  g_driver.window = window;
  g_driver.screen_width = GetSystemMetrics(SM_CXSCREEN);
  g_driver.screen_height = GetSystemMetrics(SM_CYSCREEN);
  g_driver.enabled = enable != FALSE;
  g_driver.open = true;
  g_driver.stop = 0;
  ResetEvent(g_driver.stop_event);
  StartPacketTrace();
  // The packets come from a thread of the driver's own, as from a device,
  // but for mouse mode's window way (ChooseMouseInput); the hook when that
  // way cannot be had.
  const bool script =
      !g_driver.mouse_mode && g_driver.script_path[0] != '\0' && !g_driver.script_ended;
  if (g_driver.mouse_mode) ChooseMouseInput(g_driver.mouse_input, sizeof g_driver.mouse_input);
  if (g_driver.mouse_mode && strcmp(g_driver.mouse_input, "window") == 0) {
    memset(&g_mouse, 0, sizeof g_mouse);
    GetCursorPos(&g_mouse.last);
    g_driver.mouse_window = StartRawInput();
    if (g_driver.mouse_window != nullptr)
      Log("mouse input=window");
    else
      snprintf(g_driver.mouse_input, sizeof g_driver.mouse_input, "hook");
  }
  if (script || (g_driver.mouse_mode && g_driver.mouse_window == nullptr))
    g_driver.thread =
        CreateThread(nullptr, 0, script ? RunScript : FollowMouse, nullptr, 0, &g_driver.thread_id);
  return kContextHandle;
}

BOOL WINAPI WTClose(HCTX context) {
  StartDriver();
  const bool ours = g_driver.open && context == kContextHandle;
  Log("close context=0x%08lx result=%d",
      static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(context)), ours ? 1 : 0);
  if (!ours) return FALSE;
  StopThread();
  if (g_driver.mouse_window != nullptr) StopRawInput(g_driver.mouse_window);
  g_driver.mouse_window = nullptr;
  // The closed context's packets go with it.
  EnterCriticalSection(&g_lock);
  g_driver.open = false;
  g_driver.queue_count = 0;
  LeaveCriticalSection(&g_lock);
  return TRUE;
}

BOOL WINAPI WTPacket(HCTX context, UINT serial, LPVOID packet) {
  StartDriver();
  BOOL result = FALSE;
  EnterCriticalSection(&g_lock);
  if (g_driver.open && context == kContextHandle) {
    for (UINT i = 0; i < g_driver.queue_count; ++i) {
      const QueuedPacket& queued = g_driver.queue[(g_driver.queue_first + i) % kMaxQueue];
      if (queued.serial != serial) continue;
      if (packet != nullptr) WritePacket(queued, static_cast<BYTE*>(packet));
      if (g_driver.queue_count - i > g_driver.deepest) g_driver.deepest = g_driver.queue_count - i;
      // The packet and every older one leave the queue.
      g_driver.queue_first = (g_driver.queue_first + i + 1) % kMaxQueue;
      g_driver.queue_count -= i + 1;
      result = TRUE;
      TraceFetched(serial);
      if (g_driver.streaming != 0) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        const LONGLONG gap = now.QuadPart - g_driver.last_fetch;
        if (gap > g_driver.longest_fetch_gap) g_driver.longest_fetch_gap = gap;
        g_driver.last_fetch = now.QuadPart;
      }
      break;
    }
  }
  LeaveCriticalSection(&g_lock);
  if (result && g_driver.quiet == 0 && g_driver.fetch_waiters != 0) SetEvent(g_driver.fetched);
  if (g_driver.quiet == 0) Log("packet serial=%u result=%d", serial, result);
  return result;
}

BOOL WINAPI WTEnable(HCTX context, BOOL enable) {
  StartDriver();
  const bool ours = g_driver.open && context == kContextHandle;
  if (ours) InterlockedExchange(&g_driver.enabled, enable != FALSE);
  // A button held while the context was disabled is reported now.
  if (ours && enable != FALSE && g_driver.mouse_window != nullptr)
    PostMessageA(g_driver.mouse_window, kReconcileMessage, 0, 0);
  else if (ours && enable != FALSE && g_driver.mouse_mode && g_driver.thread != nullptr)
    PostThreadMessageA(g_driver.thread_id, kReconcileMessage, 0, 0);
  Log("enable context=0x%08lx flag=%d result=%d",
      static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(context)), enable, ours ? 1 : 0);
  return ours ? TRUE : FALSE;
}

BOOL WINAPI WTOverlap(HCTX context, BOOL to_top) {
  StartDriver();
  const bool ours = g_driver.open && context == kContextHandle;
  Log("overlap context=0x%08lx flag=%d result=%d",
      static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(context)), to_top, ours ? 1 : 0);
  return ours ? TRUE : FALSE;
}

// Granted up to the queue's limit (kMaxQueue, or the script's "queue max");
// the packets queued so far are dropped, as a new queue starts empty.
BOOL WINAPI WTQueueSizeSet(HCTX context, int size) {
  StartDriver();
  EnterCriticalSection(&g_lock);
  const bool granted = g_driver.open && context == kContextHandle && size >= 1 &&
                       static_cast<UINT>(size) <= g_driver.queue_limit;
  if (granted) {
    g_driver.queue_size = static_cast<UINT>(size);
    g_driver.queue_count = 0;
  }
  LeaveCriticalSection(&g_lock);
  Log("queuesize context=0x%08lx size=%d result=%d",
      static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(context)), size, granted ? 1 : 0);
  return granted ? TRUE : FALSE;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    g_instance = instance;
    InitializeCriticalSection(&g_lock);
    // What the loading program had set, for the tests of its binding.
    g_driver.error_mode_at_attach = GetErrorMode();
  }
  return TRUE;
}
