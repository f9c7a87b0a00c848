// probe.exe: the other programs of the desktop, as the Wine tests need them.
// It looks at top-level windows and message boxes, posts and sends messages,
// puts and reads the clipboard, and starts a program on a chosen desktop.
// Results go to stdout; exit code 0 on success, 1 on failure or time-out,
// 2 on a usage error. Window handles are printed as 0x%08lx; numbers given
// on the command line may be decimal or 0x hex.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

namespace {

const int kOk = 0;
const int kFailed = 1;
const int kUsage = 2;
const DWORD kPollMs = 10;
const int kClipboardTries = 3000;  // 20 ms apart, a minute: another process may hold it
const DWORD kAnswerMs = 60000;  // a window that does not answer in a minute is stuck

bool ParseNumber(const char* text, unsigned long* value) {
  char* end = nullptr;
  *value = strtoul(text, &end, 0);
  return end != text && *end == '\0';
}

void PrintHex(const char* label, const unsigned char* bytes, size_t count) {
  printf("%s ", label);
  for (size_t i = 0; i < count; ++i) printf("%02x", bytes[i]);
  printf("\n");
}

void PrintHandle(const char* label, HWND window) {
  printf("%s 0x%08lx\n", label, (unsigned long)(UINT_PTR)window);
}

// Turns hex text ("44726176") into bytes; false when it is not hex.
bool DecodeHex(const char* hex, char* bytes, size_t capacity) {
  size_t length = strlen(hex);
  if (length % 2 != 0 || length / 2 >= capacity) return false;
  for (size_t i = 0; i < length / 2; ++i) {
    char pair[3] = {hex[2 * i], hex[2 * i + 1], '\0'};
    char* end = nullptr;
    bytes[i] = (char)strtoul(pair, &end, 16);
    if (*end != '\0') return false;
  }
  bytes[length / 2] = '\0';
  return true;
}

struct WindowQuery {
  const char* className;  // required class
  const char* caption;    // required caption bytes, or null for any
  HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
  WindowQuery* query = (WindowQuery*)param;
  char name[256];
  if (!IsWindowVisible(window)) return TRUE;
  if (GetClassNameA(window, name, sizeof name) == 0 || strcmp(name, query->className) != 0)
    return TRUE;
  if (query->caption != nullptr) {
    char text[1024];
    GetWindowTextA(window, text, sizeof text);
    if (strcmp(text, query->caption) != 0) return TRUE;
  }
  query->found = window;
  return FALSE;
}

// The first visible top-level window of the class (and caption) on this desktop.
HWND FindVisibleWindow(const char* className, const char* caption) {
  WindowQuery query = {className, caption, nullptr};
  EnumWindows(MatchWindow, (LPARAM)&query);
  return query.found;
}

HWND WaitVisibleWindow(const char* className, const char* caption, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    HWND window = FindVisibleWindow(className, caption);
    if (window != nullptr) return window;
    if (GetTickCount() - start >= timeoutMs) return nullptr;
    Sleep(kPollMs);
  }
}

// An argument that is a number is a window handle; anything else is a class name.
HWND ResolveWindow(const char* text) {
  unsigned long value = 0;
  HWND window = ParseNumber(text, &value) ? (HWND)(UINT_PTR)value : FindWindowA(text, nullptr);
  if (window == nullptr || !IsWindow(window)) {
    fprintf(stderr, "probe: no window %s\n", text);
    return nullptr;
  }
  return window;
}

int WaitWindow(char** args) {
  unsigned long timeoutMs = 0;
  if (!ParseNumber(args[1], &timeoutMs)) return kUsage;
  HWND window = WaitVisibleWindow(args[0], nullptr, timeoutMs);
  if (window == nullptr) {
    fprintf(stderr, "probe: no visible window of class %s after %lu ms\n", args[0], timeoutMs);
    return kFailed;
  }
  PrintHandle("window", window);
  return kOk;
}

int PrintCaption(char** args) {
  HWND window = ResolveWindow(args[0]);
  if (window == nullptr) return kFailed;
  char text[1024];
  int length = GetWindowTextA(window, text, sizeof text);
  PrintHex("caption", (const unsigned char*)text, length > 0 ? (size_t)length : 0);
  return kOk;
}

int PrintRect(char** args) {
  HWND window = ResolveWindow(args[0]);
  if (window == nullptr) return kFailed;
  RECT outer, client;
  POINT origin = {0, 0};
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  ClientToScreen(window, &origin);
  printf("window %ld %ld %ld %ld\n", outer.left, outer.top, outer.right, outer.bottom);
  printf("client %ld %ld\n", client.right - client.left, client.bottom - client.top);
  printf("origin %ld %ld\n", origin.x, origin.y);
  printf("style 0x%08lx\n", (unsigned long)GetWindowLongA(window, GWL_STYLE));
  printf("exstyle 0x%08lx\n", (unsigned long)GetWindowLongA(window, GWL_EXSTYLE));
  printf("visible %d\n", IsWindowVisible(window) ? 1 : 0);
  printf("iconic %d\n", IsIconic(window) ? 1 : 0);
  printf("zoomed %d\n", IsZoomed(window) ? 1 : 0);
  PrintHandle("foreground", GetForegroundWindow());
  return kOk;
}

// CAPTION_HEX "-" finds a box with any caption.
int FindBox(char** args) {
  char caption[1024];
  unsigned long timeoutMs = 0;
  bool anyCaption = strcmp(args[0], "-") == 0;
  if ((!anyCaption && !DecodeHex(args[0], caption, sizeof caption)) ||
      !ParseNumber(args[1], &timeoutMs))
    return kUsage;
  HWND box = WaitVisibleWindow("#32770", anyCaption ? nullptr : caption, timeoutMs);
  if (box == nullptr) {
    fprintf(stderr, "probe: no message box with caption %s after %lu ms\n", args[0], timeoutMs);
    return kFailed;
  }
  char text[4096];
  char title[1024];
  UINT length = GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
  int titleLength = GetWindowTextA(box, title, sizeof title);
  PrintHandle("box", box);
  PrintHex("caption", (const unsigned char*)title, titleLength > 0 ? (size_t)titleLength : 0);
  PrintHex("text", (const unsigned char*)text, length);
  PrintHandle("owner", GetWindow(box, GW_OWNER));
  return kOk;
}

// A window text read as UTF-16 and printed as UTF-8 hex, whatever the
// system's code page.
void PrintWideText(const char* label, HWND window) {
  wchar_t wide[1024];
  char utf8[4096];
  int length = GetWindowTextW(window, wide, 1024);
  int bytes = length > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, length, utf8, sizeof utf8,
                                               nullptr, nullptr)
                         : 0;
  PrintHex(label, (const unsigned char*)utf8, bytes > 0 ? (size_t)bytes : 0);
}

BOOL CALLBACK PrintChildText(HWND child, LPARAM) {
  char label[32];
  snprintf(label, sizeof label, "child%d", GetDlgCtrlID(child));
  PrintWideText(label, child);
  return TRUE;
}

// The caption and the texts of the child windows (a box's or dialog's
// controls), as UTF-8: "caption HEX", then "childID HEX" for each child.
int PrintWideTexts(char** args) {
  HWND window = ResolveWindow(args[0]);
  if (window == nullptr) return kFailed;
  PrintWideText("caption", window);
  EnumChildWindows(window, PrintChildText, 0);
  return kOk;
}

BOOL CALLBACK FindFirstButton(HWND child, LPARAM param) {
  char name[64];
  if (GetClassNameA(child, name, sizeof name) != 0 && lstrcmpiA(name, "Button") == 0) {
    *(HWND*)param = child;
    return FALSE;
  }
  return TRUE;
}

// Clicks IDOK, else IDCANCEL, else the first button of the box.
int ClickOk(char** args) {
  HWND box = ResolveWindow(args[0]);
  if (box == nullptr) return kFailed;
  HWND button = GetDlgItem(box, IDOK);
  if (button == nullptr) button = GetDlgItem(box, IDCANCEL);
  if (button == nullptr) EnumChildWindows(box, FindFirstButton, (LPARAM)&button);
  if (button == nullptr) {
    fprintf(stderr, "probe: window 0x%08lx has no button\n", (unsigned long)(UINT_PTR)box);
    return kFailed;
  }
  DWORD_PTR result = 0;
  if (SendMessageTimeoutA(button, BM_CLICK, 0, 0, SMTO_NORMAL, kAnswerMs, &result) == 0) {
    fprintf(stderr, "probe: BM_CLICK timed out\n");
    return kFailed;
  }
  PrintHandle("clicked", button);
  return kOk;
}

int PostClose(char** args) {
  HWND window = ResolveWindow(args[0]);
  if (window == nullptr) return kFailed;
  return PostMessageA(window, WM_CLOSE, 0, 0) ? kOk : kFailed;
}

bool ParseMessage(char** args, HWND* window, UINT* message, WPARAM* wParam, LPARAM* lParam) {
  unsigned long values[3];
  for (int i = 0; i < 3; ++i)
    if (!ParseNumber(args[1 + i], &values[i])) return false;
  *window = ResolveWindow(args[0]);
  *message = (UINT)values[0];
  *wParam = (WPARAM)values[1];
  *lParam = (LPARAM)values[2];
  return true;
}

int PostRaw(char** args) {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  if (!ParseMessage(args, &window, &message, &wParam, &lParam)) return kUsage;
  if (window == nullptr) return kFailed;
  return PostMessageA(window, message, wParam, lParam) ? kOk : kFailed;
}

int SendRaw(char** args) {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  if (!ParseMessage(args, &window, &message, &wParam, &lParam)) return kUsage;
  if (window == nullptr) return kFailed;
  DWORD_PTR result = 0;
  if (SendMessageTimeoutA(window, message, wParam, lParam, SMTO_NORMAL, kAnswerMs, &result) == 0) {
    fprintf(stderr, "probe: message 0x%04x timed out\n", message);
    return kFailed;
  }
  printf("result 0x%08lx\n", (unsigned long)result);
  return kOk;
}

// The clipboard needs an owner window: with a null owner, SetClipboardData fails.
bool OpenClipboardRetrying(HWND* owner) {
  *owner = CreateWindowExA(0, "STATIC", "probe clipboard", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
  if (*owner == nullptr) return false;
  for (int i = 0; i < kClipboardTries; ++i) {
    if (OpenClipboard(*owner)) return true;
    Sleep(20);
  }
  fprintf(stderr, "probe: OpenClipboard failed, error %lu\n", GetLastError());
  DestroyWindow(*owner);
  return false;
}

void CloseClipboardOwned(HWND owner) {
  CloseClipboard();
  DestroyWindow(owner);
}

// Puts one block; the clipboard owns the handle once SetClipboardData took it.
bool PutClipboardBlock(UINT format, const void* bytes, size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (block == nullptr) return false;
  void* target = GlobalLock(block);
  if (target == nullptr) {
    GlobalFree(block);
    return false;
  }
  memcpy(target, bytes, size);
  GlobalUnlock(block);
  if (SetClipboardData(format, block) == nullptr) {
    GlobalFree(block);
    return false;
  }
  return true;
}

bool ReadWholeFile(const char* path, char** bytes, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return false;
  fseek(file, 0, SEEK_END);
  long length = ftell(file);
  fseek(file, 0, SEEK_SET);
  *bytes = (char*)malloc(length > 0 ? (size_t)length : 1);
  *size = length > 0 ? (size_t)length : 0;
  bool ok = *bytes != nullptr && fread(*bytes, 1, *size, file) == *size;
  fclose(file);
  return ok;
}

// CF_DIB by its name, any other name as a registered format.
UINT ClipboardFormatNamed(const char* name) {
  return strcmp(name, "CF_DIB") == 0 ? CF_DIB : RegisterClipboardFormatA(name);
}

// Opens and empties the clipboard, puts the blocks given (count of them,
// none for an empty clipboard), closes it.
int ReplaceClipboard(const UINT* formats, const void* const* blocks, const size_t* sizes,
                     int count) {
  HWND owner;
  if (!OpenClipboardRetrying(&owner)) return kFailed;
  bool ok = EmptyClipboard() != 0;
  for (int i = 0; ok && i < count; ++i) ok = PutClipboardBlock(formats[i], blocks[i], sizes[i]);
  CloseClipboardOwned(owner);
  if (!ok) fprintf(stderr, "probe: clipboard write failed, error %lu\n", GetLastError());
  return ok ? kOk : kFailed;
}

int ReplaceClipboardWithOne(UINT format, const void* bytes, size_t size) {
  return ReplaceClipboard(&format, &bytes, &size, bytes != nullptr ? 1 : 0);
}

// clip-put FILE: the file's bytes as CF_DIB; clip-put FILE FORMAT ...: each
// file as the format named after it, all on the clipboard together.
int PutClipboardFiles(char** args, int count) {
  enum { kMaxBlocks = 4 };
  if (count > 1 && (count % 2 != 0 || count / 2 > kMaxBlocks)) return kUsage;
  UINT formats[kMaxBlocks];
  char* blocks[kMaxBlocks] = {};
  size_t sizes[kMaxBlocks];
  const int blocks_given = count == 1 ? 1 : count / 2;
  int result = kOk;
  for (int i = 0; i < blocks_given && result == kOk; ++i) {
    formats[i] = count == 1 ? CF_DIB : ClipboardFormatNamed(args[2 * i + 1]);
    if (!ReadWholeFile(args[count == 1 ? 0 : 2 * i], &blocks[i], &sizes[i])) {
      fprintf(stderr, "probe: cannot read %s\n", args[count == 1 ? 0 : 2 * i]);
      result = kFailed;
    }
  }
  const void* views[kMaxBlocks];
  for (int i = 0; i < blocks_given; ++i) views[i] = blocks[i];
  if (result == kOk) result = ReplaceClipboard(formats, views, sizes, blocks_given);
  for (char* block : blocks) free(block);
  return result;
}

int PutClipboardText(char** args) {
  return ReplaceClipboardWithOne(CF_TEXT, args[0], strlen(args[0]) + 1);
}

int EmptyClipboardNow(char**) { return ReplaceClipboardWithOne(0, nullptr, 0); }

// clip-get FILE [FORMAT]: the block of CF_DIB, or of the format named.
int GetClipboardBlock(char** args, int count) {
  HWND owner;
  if (!OpenClipboardRetrying(&owner)) return kFailed;
  int result = kFailed;
  HGLOBAL block = GetClipboardData(count > 1 ? ClipboardFormatNamed(args[1]) : CF_DIB);
  const void* bytes = block != nullptr ? GlobalLock(block) : nullptr;
  if (bytes != nullptr) {
    SIZE_T size = GlobalSize(block);
    FILE* file = fopen(args[0], "wb");
    if (file != nullptr && fwrite(bytes, 1, size, file) == size) result = kOk;
    if (file != nullptr) fclose(file);
    GlobalUnlock(block);
    printf("size %lu\n", (unsigned long)size);
  } else {
    fprintf(stderr, "probe: no %s on the clipboard\n", count > 1 ? args[1] : "CF_DIB");
  }
  CloseClipboardOwned(owner);
  return result;
}

int ListClipboardFormats(char**) {
  HWND owner;
  if (!OpenClipboardRetrying(&owner)) return kFailed;
  for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format))
    printf("format %u\n", format);
  CloseClipboardOwned(owner);
  return kOk;
}

int PrintCursor(char**) {
  POINT point;
  if (!GetCursorPos(&point)) return kFailed;
  printf("cursor %ld %ld\n", point.x, point.y);
  return kOk;
}

// Appends one argument to a command line, quoted when it holds a blank.
void AppendArgument(char* line, size_t capacity, const char* arg) {
  bool quote = arg[0] == '\0' || strpbrk(arg, " \t") != nullptr;
  size_t used = strlen(line);
  snprintf(line + used, capacity - used, "%s%s%s%s", used > 0 ? " " : "", quote ? "\"" : "", arg,
           quote ? "\"" : "");
}

// run DESKTOP EXE [ARGS...]: the program on that desktop; exits with its code.
int RunOnDesktop(char** args, int count) {
  static char line[32768];
  line[0] = '\0';
  for (int i = 1; i < count; ++i) AppendArgument(line, sizeof line, args[i]);
  STARTUPINFOA startup;
  PROCESS_INFORMATION process;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.lpDesktop = args[0];
  if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    fprintf(stderr, "probe: cannot start %s, error %lu\n", line, GetLastError());
    return kFailed;
  }
  printf("pid %lu\n", process.dwProcessId);
  fflush(stdout);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = kFailed;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return (int)code;
}

// Makes this thread's look-ups run on the named desktop (created if new).
bool UseDesktop(const char* name) {
  HDESK desktop = CreateDesktopA(name, nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  if (desktop == nullptr || !SetThreadDesktop(desktop)) {
    fprintf(stderr, "probe: cannot use desktop %s, error %lu\n", name, GetLastError());
    return false;
  }
  return true;
}

// Milliseconds since `start` by the performance counter.
double MsSince(const LARGE_INTEGER& start) {
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return (double)(now.QuadPart - start.QuadPart) * 1000.0 / (double)frequency.QuadPart;
}

// key-times HWND VK COUNT: presses and releases the key COUNT times as the
// keyboard does (to the foreground window) and prints how long each took
// until the window's caption changed: "key ms=T", then "keys longest_ms=T".
int PrintKeyTimes(char** args) {
  HWND window = ResolveWindow(args[0]);
  unsigned long key = 0, count = 0;
  if (window == nullptr || !ParseNumber(args[1], &key) || !ParseNumber(args[2], &count))
    return kUsage;
  double longest = 0;
  for (unsigned long i = 0; i < count; ++i) {
    char before[512] = "", now[512] = "";
    GetWindowTextA(window, before, sizeof before);
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    keybd_event((BYTE)key, 0, 0, 0);
    keybd_event((BYTE)key, 0, KEYEVENTF_KEYUP, 0);
    double ms = 0;
    do {
      Sleep(1);
      GetWindowTextA(window, now, sizeof now);
      ms = MsSince(start);
    } while (strcmp(now, before) == 0 && ms < 30000);
    if (strcmp(now, before) == 0) return kFailed;
    printf("key ms=%.1f\n", ms);
    if (ms > longest) longest = ms;
  }
  printf("keys longest_ms=%.1f\n", longest);
  return kOk;
}

// ping HWND MS: sends WM_NULL again and again for MS milliseconds and prints
// "ping count=N longest_ms=T": the longest time the window took to answer.
int PrintPings(char** args) {
  HWND window = ResolveWindow(args[0]);
  unsigned long span = 0;
  if (window == nullptr || !ParseNumber(args[1], &span)) return kUsage;
  LARGE_INTEGER begin;
  QueryPerformanceCounter(&begin);
  double longest = 0;
  unsigned long count = 0;
  while (MsSince(begin) < (double)span) {
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    DWORD_PTR result = 0;
    if (SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result) == 0)
      return kFailed;
    const double ms = MsSince(start);
    if (ms > longest) longest = ms;
    ++count;
    Sleep(1);
  }
  printf("ping count=%lu longest_ms=%.1f\n", count, longest);
  return kOk;
}

struct Command {
  const char* name;
  int minArgs;
  int maxArgs;  // -1: any number
  int (*run)(char** args);
  int (*runCounted)(char** args, int count);
  const char* usage;
};

const Command kCommands[] = {
    {"wait-window", 2, 2, WaitWindow, nullptr, "CLASS TIMEOUT_MS"},
    {"caption", 1, 1, PrintCaption, nullptr, "HWND|CLASS"},
    {"rect", 1, 1, PrintRect, nullptr, "HWND|CLASS"},
    {"texts", 1, 1, PrintWideTexts, nullptr, "HWND|CLASS"},
    {"find-box", 2, 2, FindBox, nullptr, "CAPTION_HEX|- TIMEOUT_MS"},
    {"click-ok", 1, 1, ClickOk, nullptr, "HWND"},
    {"close", 1, 1, PostClose, nullptr, "HWND|CLASS"},
    {"post", 4, 4, PostRaw, nullptr, "HWND|CLASS MSG WPARAM LPARAM"},
    {"send", 4, 4, SendRaw, nullptr, "HWND|CLASS MSG WPARAM LPARAM"},
    {"clip-put", 1, 8, nullptr, PutClipboardFiles, "FILE | FILE FORMAT [FILE FORMAT...]"},
    {"clip-text", 1, 1, PutClipboardText, nullptr, "TEXT"},
    {"clip-empty", 0, 0, EmptyClipboardNow, nullptr, ""},
    {"clip-get", 1, 2, nullptr, GetClipboardBlock, "FILE [FORMAT]"},
    {"clip-formats", 0, 0, ListClipboardFormats, nullptr, ""},
    {"cursor", 0, 0, PrintCursor, nullptr, ""},
    {"run", 2, -1, nullptr, RunOnDesktop, "DESKTOP EXE [ARGS...]"},
    {"key-times", 3, 3, PrintKeyTimes, nullptr, "HWND|CLASS VK COUNT"},
    {"ping", 2, 2, PrintPings, nullptr, "HWND|CLASS MS"},
};

int PrintUsage() {
  fprintf(stderr, "usage: probe [--desktop NAME] COMMAND ARGS...\n");
  for (const Command& command : kCommands)
    fprintf(stderr, "  %s %s\n", command.name, command.usage);
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "--desktop") == 0) {
    if (!UseDesktop(argv[2])) return kFailed;
    first = 3;
  }
  if (first >= argc) return PrintUsage();
  int count = argc - first - 1;
  char** args = argv + first + 1;
  for (const Command& command : kCommands) {
    if (strcmp(command.name, argv[first]) != 0) continue;
    if (count < command.minArgs || (command.maxArgs >= 0 && count > command.maxArgs))
      return PrintUsage();
    int result = command.run != nullptr ? command.run(args) : command.runCounted(args, count);
    fflush(stdout);
    return result == kUsage ? PrintUsage() : result;
  }
  return PrintUsage();
}
