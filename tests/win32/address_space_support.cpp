#include "address_space_support.h"

#include <algorithm>
#include <cstdint>

CutUpAddressSpace::CutUpAddressSpace(size_t hole, int holes, int wide_holes) {
  // Everything that can be reserved, in pieces of the hole's size, then
  // whatever smaller pieces are left.
  for (size_t size = hole; size >= 0x10000; size /= 2) {
    while (void* at = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) taken_.push_back(at);
  }
  std::vector<uint8_t*> pieces;
  for (void* at : taken_) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(at, &info, sizeof info) != 0 && info.RegionSize == hole)
      pieces.push_back(static_cast<uint8_t*>(at));
  }
  std::sort(pieces.begin(), pieces.end());
  std::vector<uint8_t*> freed;
  // The wide hole: the first run of adjacent pieces long enough, its
  // neighbours kept.
  size_t next = 0;
  if (wide_holes > 0) {
    size_t run = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      run = i > 0 && pieces[i] == pieces[i - 1] + hole ? run + 1 : 1;
      if (run == static_cast<size_t>(wide_holes)) {
        freed.assign(pieces.begin() + (i + 1 - run), pieces.begin() + (i + 1));
        next = i + 2;
        break;
      }
    }
  }
  // Every other piece after it, lowest first.
  for (size_t i = next; i < pieces.size() && holes > 0; i += 2, --holes) freed.push_back(pieces[i]);
  for (uint8_t* at : freed) {
    VirtualFree(at, 0, MEM_RELEASE);
    taken_.erase(std::find(taken_.begin(), taken_.end(), at));
  }
}

CutUpAddressSpace::~CutUpAddressSpace() {
  for (void* at : taken_) VirtualFree(at, 0, MEM_RELEASE);
}

size_t CutUpAddressSpace::LargestFree() {
  size_t largest = 0;
  MEMORY_BASIC_INFORMATION info;
  for (uint8_t* at = nullptr; VirtualQuery(at, &info, sizeof info) != 0;) {
    if (info.State == MEM_FREE && info.RegionSize > largest) largest = info.RegionSize;
    uint8_t* after = static_cast<uint8_t*>(info.BaseAddress) + info.RegionSize;
    if (after <= at) break;  // wrapped around
    at = after;
  }
  return largest;
}
