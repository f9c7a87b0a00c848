// Temporary stand-in bodies until the tablet glue lands.
#include "tablet/tablet_win32.h"

uint8_t PenWidth = 1;
uint8_t EraserWidth = 16;
void ConfineLibrarySearch() {}
bool CheckTabletServices() { return true; }
bool OpenTabletContext(HWND) { return true; }
void ActivateTabletContext(HWND window, WPARAM wParam) {
  // The low word of wParam is the activation state: nonzero for activation by mouse or otherwise,
  // zero for deactivation, which therefore asks for no repaint.
  if (LOWORD(wParam) != 0) InvalidateRect(window, nullptr, TRUE);
}
void CloseTabletContext() {}
void HandleTabletPacket(HWND, WPARAM, LPARAM) {}
void CreatePens() {}
void DeletePens() {}
void CyclePenWidth() {}
void CycleEraserWidth() {}
