/*
 * Gives in-process tests a plain framed window and a fresh canvas, and steps between the program
 * and user32 in two ways. RunClosingBoxes keeps a watcher thread beside the test's work that
 * records and answers message boxes, and ReplaceUser32Import rewrites one slot of this exe's
 * import table, which lasts until the caller puts the returned pointer back.
 */
#include "window_support.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "app/window_win32.h"
#include "canvas/canvas_win32.h"
#include "canvas/history_win32.h"

static const char kTestClass[] = "DravoTestWindow";

// The main window's size limits, nothing else of its behaviour.
static LRESULT CALLBACK FramedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_GETMINMAXINFO) return MainWindowProc(window, message, wParam, lParam);
  return DefWindowProcA(window, message, wParam, lParam);
}

HWND CreateFramedWindow() {
  // A class can be registered once per process, so later windows reuse it; a failed registration
  // is tried again at the next call.
  static bool registered = false;
  if (!registered) {
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = FramedWindowProc;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    window_class.lpszClassName = kTestClass;
    registered = RegisterClassA(&window_class) != 0;
  }
  HWND window = CreateWindowExA(0, kTestClass, "test",
                                WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 0, 0,
                                256, 256, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  // Handles what showing the window left in the queue, so that a test does not meet those messages
  // later.
  PumpMessages();
  return window;
}

void ResetCanvas() {
  FreeHistory();
  // There may be no canvas yet, as in the first test of a run.
  if (g_canvas.surface != nullptr) DestroyCanvas();
  CreateCanvas();
}

std::string CaptionOf(HWND window) {
  char text[512] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

void PumpMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

std::vector<SeenBox> RunClosingBoxes(const std::function<void()>& work) {
  std::vector<SeenBox> boxes;
  std::atomic<bool> done(false);
  std::thread watcher([&] {
    HWND answered = nullptr;  // the box last told OK, while it is still there
    while (!done) {
      // Windows can reuse a handle, so the answered box is forgotten once it is gone; a later box
      // with the same handle is then recorded.
      if (answered != nullptr && !IsWindow(answered)) answered = nullptr;
      // "#32770" is the system's dialog class. The search covers the whole desktop, hence the
      // process check below.
      HWND box = FindWindowA("#32770", nullptr);
      DWORD process = 0;
      if (box != nullptr) GetWindowThreadProcessId(box, &process);
      if (box == nullptr || box == answered || process != GetCurrentProcessId() ||
          !IsWindowVisible(box)) {
        Sleep(10);
        continue;
      }
      char caption[256] = {}, text[256] = {};
      GetWindowTextA(box, caption, sizeof caption);
      // 0xFFFF is the control id of a message box's text.
      GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
      boxes.push_back({caption, text, GetWindow(box, GW_OWNER)});
      // Posted rather than sent, so the watcher does not wait for the box to close.
      PostMessageA(box, WM_COMMAND, IDOK, 0);
      answered = box;
    }
  });
  work();
  done = true;
  // The vector has no lock: only the watcher touches it until this join.
  watcher.join();
  return boxes;
}

void* ReplaceUser32Import(const char* name, void* stand_in) {
  // A module handle is the address where the image is loaded, and the offsets in its headers count
  // from there.
  BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
  const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  for (const IMAGE_IMPORT_DESCRIPTOR* library =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       library->Name != 0; ++library) {
    if (_stricmp(reinterpret_cast<const char*>(base + library->Name), "user32.dll") != 0) continue;
    // The loader overwrites FirstThunk with addresses, while OriginalFirstThunk keeps the names.
    // Both run in parallel, so the third name belongs to the third slot.
    const DWORD names_at =
        library->OriginalFirstThunk != 0 ? library->OriginalFirstThunk : library->FirstThunk;
    const IMAGE_THUNK_DATA* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + names_at);
    IMAGE_THUNK_DATA* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal has no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const IMAGE_IMPORT_BY_NAME* entry =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(entry->Name), name) != 0) continue;
      DWORD protection = 0;
      // The table may lie in read-only memory, so the slot is opened for the write and its former
      // protection put back.
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                          &protection))
        return nullptr;
      void* before = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<DWORD_PTR>(stand_in);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return before;
    }
  }
  return nullptr;
}

HBITMAP WINAPI RefuseSurface(HDC, const BITMAPINFO*, UINT, void** bits, HANDLE, DWORD) {
  *bits = nullptr;
  // CreateDIBSection reports failure by a null return, with null bits as well.
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}
