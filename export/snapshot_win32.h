// Snapshot saving (Ctrl+S): the canvas as the next file of the ring
// _0000.PNG to _0999.PNG in the current directory.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "export/save_worker_win32.h"

// A PNG file made by the encoder's stream, in the pieces it handed out (no
// block of the file's size is needed to make it); valid until
// ReleaseEncodedPng.
struct PngPiece {
  PngPiece* next;
  size_t length;  // the bytes follow the record
};
struct EncodedPng {
  PngPiece* first;
  PngPiece* last;
  size_t length;  // of the whole file
};

// Encodes rows in the canvas's layout (bottom-up, padded to 4 bytes) with
// `palette`, as a snapshot is written. False, with nothing held, when
// memory runs out or the encoder fails; otherwise give it back with
// ReleaseEncodedPng.
bool EncodeCanvasRows(const uint8_t* rows, uint32_t width, uint32_t height,
                      const PaletteEntry* palette, EncodedPng* png);
// The file's length bytes, in order, to `out`.
void CopyEncodedPng(const EncodedPng& png, uint8_t* out);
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

// Ctrl+S: takes the next name and a copy of the canvas (pixels and palette)
// as it is now and hands them to the save worker; the caption shows
// "saved _0007.PNG" once the file is in place, or "save failed.". Strokes
// go on meanwhile; a second Ctrl+S queues behind the first and takes the
// name after it. Without a worker it saves at once, as SaveSnapshot.
void QueueSnapshot(HWND window);
// kSaveDoneMessage: the outcome of every job the worker has finished.
void ShowFinishedSaves(HWND window);

// The canvas as it is now, for the save worker: null when memory runs out.
SaveJob* CopyCanvasForSave(SaveJobKind kind, const char* name);
// The worker's writer: encodes the job's copy and writes it under its name,
// as SaveSnapshot writes (temporary file, then the atomic replace); the
// file is written as it is compressed.
bool WriteSaveJob(SaveJob* job);

// On the calling thread: encodes the canvas into a temporary file beside
// the snapshots, written as it is compressed, and moves that over the
// chosen name; a read-only file or a
// folder of that name is never replaced. Shows "saved _0007.PNG" or
// "save failed." in the window's caption. On failure no file has changed.
void SaveSnapshot(HWND window);
