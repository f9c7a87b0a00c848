/*
 * Hands the tests whole files, scratch folders and the encoded canvas as plain strings that
 * compare with ==. A failure shows only in the string returned, so a caller has to look for it.
 */
#include "file_support.h"

#include <windows.h>

#include <cstdint>
#include <vector>

#include "canvas/canvas_win32.h"
#include "export/png_encoder.h"

std::string ReadWholeFile(const std::string& name) {
  HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string content;
  char chunk[65536];
  DWORD got = 0;
  // At the end of the file ReadFile succeeds with no bytes, so the count has to be tested too.
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) != FALSE && got > 0)
    content.append(chunk, got);
  CloseHandle(file);
  return content;
}

std::string MakeFolder(const char* stem) {
  char temp[MAX_PATH];
  if (GetTempPathA(sizeof temp, temp) == 0) return "";
  const std::string folder = std::string(temp) + stem + std::to_string(GetCurrentProcessId()) +
                             "_" + std::to_string(GetTickCount());
  // CreateDirectoryA fails on a name already taken, so an existing folder is not handed back as
  // new.
  return CreateDirectoryA(folder.c_str(), nullptr) != FALSE ? folder : "";
}

void RemoveFolder(const std::string& folder) {
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      // The pattern also finds "." and "..", on which DeleteFileA just fails.
      DeleteFileA((folder + "\\" + entry.cFileName).c_str());
    } while (FindNextFileA(find, &entry) != FALSE);
    FindClose(find);
  }
  RemoveDirectoryA(folder.c_str());
}

std::string EncodeCanvas() {
  PngWorkAreaPlan plan;
  if (!PlanPngWorkArea(g_canvas.width, g_canvas.height, &plan)) return "";
  std::vector<uint8_t> work(plan.work_bytes);
  GdiFlush();
  // The finished file lies file_offset bytes into the work area, not at its start.
  const size_t length = EncodePng(g_canvas.pixels, g_canvas.width, g_canvas.height,
                                  CanvasPalette(), work.data(), work.size());
  return std::string(reinterpret_cast<const char*>(&work[plan.file_offset]), length);
}
