// What one write of the recovery file costs, at three canvas sizes: the UI
// thread's copy of the canvas (CopyCanvasForSave) and the worker's encoding,
// writing and flushing (WriteSaveJob, its file calls timed one by one).
// Figures only; run by hand under Wine (README):
//
//     wine build/win32/bench/recovery_bench.exe [FOLDER]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "canvas/canvas_win32.h"
#include "export/png_encoder.h"
#include "export/recovery_win32.h"
#include "export/snapshot_win32.h"

// Counter ticks per second; main must set it before the first call of Now, which divides by it.
static LARGE_INTEGER g_frequency;
// Includes g_flush_ms, so the plain writing is the difference of the two.
static double g_file_ms;   // in the file calls since the last reset
static double g_flush_ms;  // FlushFileBuffers and the move alone

// Milliseconds from an arbitrary start; only differences mean anything.
static double Now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * 1000.0 / static_cast<double>(g_frequency.QuadPart);
}

// Like the three wrappers below, passes its arguments and result through unchanged and adds the
// elapsed time to the totals.
static UINT WINAPI TimedTempName(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR name) {
  const double start = Now();
  const UINT result = GetTempFileNameA(folder, prefix, unique, name);
  g_file_ms += Now() - start;
  return result;
}
static BOOL WINAPI TimedWrite(HANDLE file, LPCVOID bytes, DWORD length, LPDWORD written,
                              LPOVERLAPPED overlapped) {
  const double start = Now();
  const BOOL result = WriteFile(file, bytes, length, written, overlapped);
  g_file_ms += Now() - start;
  return result;
}
// Counted in both totals, as is the move.
static BOOL WINAPI TimedFlush(HANDLE file) {
  const double start = Now();
  const BOOL result = FlushFileBuffers(file);
  g_file_ms += Now() - start;
  g_flush_ms += Now() - start;
  return result;
}
static BOOL WINAPI TimedMove(LPCSTR from, LPCSTR to, DWORD flags) {
  const double start = Now();
  const BOOL result = MoveFileExA(from, to, flags);
  g_file_ms += Now() - start;
  g_flush_ms += Now() - start;
  return result;
}

// A sketch: white paper with lines of a few colours, as drawings are.
static void DrawSketch(uint32_t width, uint32_t height) {
  const size_t bytes = PixelBytes(width, height);
  // RecreateCanvas leaves the pixels uninitialised, so the white has to be laid first.
  FillMemory(g_canvas.pixels, bytes, 255);
  // A fixed start gives the same lines for a given size on each run. At 600x704 the first of the
  // 88 lines is in row 109, columns 153 to 474.
  uint32_t seed = 22;
  for (uint32_t line = 0; line < height / 8; ++line) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t y = (seed >> 8) % height;
    const uint32_t x0 = (seed >> 4) % width;
    // 50 to 449 pixels, cut off at the right edge: from x0 = 580 in a width of 600 at most 20 are
    // left.
    const uint32_t length = std::min(width - x0, 50 + (seed >> 20) % 400);
    for (uint32_t x = x0; x < x0 + length; ++x)
      g_canvas.pixels[PixelOffset(width, height, x, y)] = static_cast<uint8_t>(line % 3);
  }
}

// Takes a copy, so the caller's order stays. The values must not be empty; an even count gives the
// upper of the two middle ones.
static double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int main(int argc, char** argv) {
  QueryPerformanceFrequency(&g_frequency);
  if (argc > 1 && !SetCurrentDirectoryA(argv[1])) {
    std::printf("no folder %s\n", argv[1]);
    return 2;
  }
  BuildCrcTable();
  if (!CreateCanvas()) return 1;
  // Must come before the first WriteSaveJob, or its file calls would go untimed and be counted as
  // encoding.
  g_snapshot_file_calls = {TimedTempName, TimedWrite, TimedFlush, TimedMove};
  struct Size {
    uint32_t width, height;
    int runs;
  };
  const Size kSizes[] = {{600, 704, 21}, {4096, 4096, 5}, {16384, 16384, 3}};
  std::printf("one recovery write (median of the runs), a sketch on white:\n");
  for (const Size& size : kSizes) {
    // On failure the former canvas stays, so this size is skipped and the next is still tried.
    if (!RecreateCanvas(static_cast<int32_t>(size.width), static_cast<int32_t>(size.height))) {
      std::printf("  %5u x %-5u no canvas\n", size.width, size.height);
      continue;
    }
    DrawSketch(size.width, size.height);
    std::vector<double> copy, encode, file, flush;
    DWORD file_bytes = 0;
    for (int run = 0; run < size.runs; ++run) {
      const double start = Now();
      SaveJob* job = CopyCanvasForSave(SaveJobRecovery, kRecoveryName);
      const double copied = Now();
      if (job == nullptr) {
        std::printf("  %5u x %-5u no memory for the copy\n", size.width, size.height);
        break;
      }
      // Reset for each run, just before the worker's part, so that the totals cover this job
      // alone.
      g_file_ms = g_flush_ms = 0;
      const bool written = WriteSaveJob(job);
      const double done = Now();
      FreeSaveJob(job);
      if (!written) {
        std::printf("  %5u x %-5u the write failed\n", size.width, size.height);
        // Ends the runs of this size; the medians then come from those already finished, if there
        // are any.
        break;
      }
      copy.push_back(copied - start);
      file.push_back(g_file_ms - g_flush_ms);
      flush.push_back(g_flush_ms);
      // What remains of WriteSaveJob without its file calls. If it took 40 ms, with 12 in file
      // calls and 5 of those in flush and move, encoding is 28 and writing 7.
      encode.push_back(done - copied - g_file_ms);
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExA(kRecoveryName, GetFileExInfoStandard, &data)) file_bytes = data.nFileSizeLow;
    if (copy.empty()) continue;
    std::printf("  %5u x %-5u UI thread: copy %8.2f ms | worker: encode %8.2f ms, write %7.2f ms, "
                "flush and move %6.2f ms | file %lu bytes\n",
                size.width, size.height, Median(copy), Median(encode), Median(file), Median(flush),
                static_cast<unsigned long>(file_bytes));
  }
  // Leaves no recovery file behind in the folder.
  DeleteFileA(kRecoveryName);
  DestroyCanvas();
  return 0;
}
