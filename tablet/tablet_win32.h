// The tablet as the main window sees it: the Wintab binding, the context and
// its packets, and the pens that strokes are drawn with.
#pragma once

#include <windows.h>

#include <cstdint>

// Takes the working folder out of the DLL search order, so that a library
// planted where snapshots are written is never loaded. Called first thing at
// start-up, before any library is loaded.
void ConfineLibrarySearch();

// Start-up presence test; shows "WinTab Services Not Available." when no
// Wintab answers.
bool CheckTabletServices();
// WM_CREATE: opens the context for the window and keeps its handle; false
// when it could not be opened (the caller reports it).
bool OpenTabletContext(HWND window);
void ActivateTabletContext(HWND window, WPARAM wParam);
void CloseTabletContext();
// The 0x7FF0 packet message.
void HandleTabletPacket(HWND window, WPARAM wParam, LPARAM lParam);

constexpr UINT WT_PACKET = 0x7FF0;

extern uint8_t PenWidth;
extern uint8_t EraserWidth;
void CreatePens();
void DeletePens();
void CyclePenWidth();
void CycleEraserWidth();
