// Snapshot saving (Ctrl+S): the canvas as the next file of the ring
// _0000.PNG to _0999.PNG in the current directory.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// PNG bytes encoded in the WorkArea, valid until ReleaseEncodedPng.
struct EncodedPng {
  uint8_t* work;  // the committed WorkArea pages
  size_t work_bytes;
  const uint8_t* bytes;  // the file, inside work
  size_t length;
};

// Encodes rows in the canvas's layout (bottom-up, padded to 4 bytes) with the
// canvas's palette, as a snapshot is written. False, with nothing held, when
// the WorkArea cannot hold it or the encoder fails; otherwise give it back
// with ReleaseEncodedPng before the message ends.
bool EncodeCanvasRows(const uint8_t* rows, uint32_t width, uint32_t height, EncodedPng* png);
void ReleaseEncodedPng(EncodedPng* png);

// The file calls a save makes, the system's own; tests put in ones that fail
// as a full disk or a lost network share would.
typedef UINT(WINAPI* GetTempFileNameCall)(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR name);
typedef BOOL(WINAPI* WriteFileCall)(HANDLE file, LPCVOID bytes, DWORD length, LPDWORD written,
                                    LPOVERLAPPED overlapped);
typedef BOOL(WINAPI* FlushFileBuffersCall)(HANDLE file);
typedef BOOL(WINAPI* MoveFileExCall)(LPCSTR from, LPCSTR to, DWORD flags);
struct SnapshotFileCalls {
  GetTempFileNameCall get_temp_file_name;
  WriteFileCall write_file;
  FlushFileBuffersCall flush_file_buffers;
  MoveFileExCall move_file_ex;
};
extern SnapshotFileCalls g_snapshot_file_calls;

// Writes the name of the next snapshot (kSnapshotNameBytes with the
// terminator, export/snapshot_name.h) into `buffer`, judged by the last-write
// times of the entries matching "_0???.PNG", files and folders alike.
void NextSnapshotName(char* buffer);

// Encodes the canvas completely, writes it to a temporary file beside the
// snapshots and moves that over the chosen name; a read-only file or a
// folder of that name is never replaced. Shows "saved _0007.PNG" or
// "save failed." in the window's caption. On failure no file has changed.
void SaveSnapshot(HWND window);
