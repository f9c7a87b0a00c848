// Set-up shared by the in-process Win32 tests.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// A visible top-level window with the main window's styles and size limits
// and a default window procedure otherwise; destroy it with DestroyWindow.
HWND CreateFramedWindow();

// The canvas as at start-up (600 x 704, white, no history), made afresh.
void ResetCanvas();

// The window's caption as bytes.
std::string CaptionOf(HWND window);

// A message box of this process: its caption, its text, its owner.
struct SeenBox {
  std::string caption, text;
  HWND owner;
};

// Runs `work` on this thread while another thread records each message box
// of this process and closes it with OK, so that a box nobody expected is
// seen and cannot hang the test. Each box is recorded once, however long it
// takes to go once told to.
std::vector<SeenBox> RunClosingBoxes(const std::function<void()>& work);

// Runs the messages waiting for this thread.
void PumpMessages();

// Points this exe's import of the user32 function `name` at `stand_in` and
// returns the function it pointed at before (null when there is no such
// import), so that a test sees, or decides, what the program's calls get.
// Giving back the returned function undoes it.
void* ReplaceUser32Import(const char* name, void* stand_in);

// A CreateDIBSection that always fails as when memory runs out: given to the
// program's surface seam, the next canvas cannot be made.
HBITMAP WINAPI RefuseSurface(HDC, const BITMAPINFO*, UINT, void** bits, HANDLE, DWORD);
