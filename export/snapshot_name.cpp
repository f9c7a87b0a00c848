#include "export/snapshot_name.h"

#include <cstdio>

static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void BeginSnapshotSearch(SnapshotSearch* search) {
  search->number = -1;
  search->newest_high = 0;
  search->newest_low = 0;
}

void ConsiderSnapshotEntry(SnapshotSearch* search, const char* name, uint32_t time_high,
                           uint32_t time_low) {
  // Each test stops at a terminator, so a short name is never read past.
  if (name[0] == '\0' || name[1] == '\0') return;
  if (!IsDigit(name[2]) || !IsDigit(name[3]) || !IsDigit(name[4])) return;
  const bool later = time_high > search->newest_high ||
                     (time_high == search->newest_high && time_low > search->newest_low);
  if (!later) return;
  search->number = (name[2] - '0') * 100 + (name[3] - '0') * 10 + (name[4] - '0');
  search->newest_high = time_high;
  search->newest_low = time_low;
}

void FormatNextSnapshotName(const SnapshotSearch* search, char name[kSnapshotNameBytes]) {
  // The number is -1 to 999; anything else is treated as none found.
  int next = search->number + 1;
  if (next < 0 || next >= kSnapshotRing) next = 0;
  std::snprintf(name, kSnapshotNameBytes, "_%4.4d.PNG", next);
}
