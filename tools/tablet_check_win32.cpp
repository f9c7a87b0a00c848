// tablet_check.exe: exit code 0 when the tablet driver that Wine loads
// answers the Wintab presence test, 1 when it does not. The start command
// uses it to choose between the real tablet and the mouse as the pen.
#include <windows.h>

typedef UINT(WINAPI* WtInfoFunction)(UINT category, UINT index, LPVOID output);

int main() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE library = LoadLibraryA("Wintab32.dll");
  if (library == nullptr) return 1;
  // WTInfoA is export ordinal 20.
  WtInfoFunction info = reinterpret_cast<WtInfoFunction>(
      reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(20))));
  return info != nullptr && info(0, 0, nullptr) != 0 ? 0 : 1;
}
