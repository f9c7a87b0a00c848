// The address space of the test process cut up, as years of allocations
// leave a 32-bit program's: for tests of work that must not need one large
// block.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

// While it lives, everything that can be reserved is taken but for `holes`
// free ranges of `hole` bytes with a taken range between any two, and, when
// wide_holes > 0, one free range of wide_holes x `hole` bytes.
class CutUpAddressSpace {
 public:
  CutUpAddressSpace(size_t hole, int holes, int wide_holes = 0);
  ~CutUpAddressSpace();
  CutUpAddressSpace(const CutUpAddressSpace&) = delete;
  CutUpAddressSpace& operator=(const CutUpAddressSpace&) = delete;

  // The largest free range of the address space.
  static size_t LargestFree();

 private:
  std::vector<void*> taken_;
};
