// Choice of the next snapshot file name from the entries of the current
// directory that match kSnapshotPattern: portable, streaming, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr char kSnapshotPattern[] = "_0???.PNG";
// "_0" + three digits + ".PNG" + terminator.
constexpr size_t kSnapshotNameBytes = 10;
constexpr int kSnapshotRing = 1000;  // _0000.PNG to _0999.PNG

// The newest entry seen so far: its number (-1 while there is none) and its
// last-write time as two unsigned 32-bit halves (0 while there is none).
struct SnapshotSearch {
  int number;
  uint32_t newest_high;
  uint32_t newest_low;
};

void BeginSnapshotSearch(SnapshotSearch* search);
// One directory entry, file or folder alike. Ignored unless the characters
// at positions 2, 3 and 4 of `name` are decimal digits; taken when its time
// is strictly later than the newest so far, so on a tie the entry seen first
// stays and a time of 0 is never taken.
void ConsiderSnapshotEntry(SnapshotSearch* search, const char* name, uint32_t time_high,
                           uint32_t time_low);
// The chosen number plus 1, wrapping from 999 to 0, as "_%4.4d.PNG".
void FormatNextSnapshotName(const SnapshotSearch* search, char name[kSnapshotNameBytes]);
