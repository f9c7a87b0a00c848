// Expansion of 1-bit and 4-bit rows into canvas rows. The source rows are
// placed so that their last read byte is the last byte before an inaccessible
// page: a read past what a row may read ends the test run with a fault.
#include "canvas/row_expand.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/canvas_layout.h"

namespace {

// n bytes that end exactly where an inaccessible page begins.
struct GuardedBytes {
  uint8_t* map;
  size_t map_bytes;
  uint8_t* data;
};

GuardedBytes MapGuarded(size_t n) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t pages = (n + page - 1) / page + 1;
  void* map = mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  if (map == MAP_FAILED) return {nullptr, 0, nullptr};
  uint8_t* base = static_cast<uint8_t*>(map);
  mprotect(base + (pages - 1) * page, page, PROT_NONE);
  return {base, pages * page, base + (pages - 1) * page - n};
}

void UnmapGuarded(const GuardedBytes& g) { munmap(g.map, g.map_bytes); }

// Source bytes as hex pairs, destination values as one hex digit per byte.
std::vector<uint8_t> HexBytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::vector<uint8_t> HexDigits(const std::string& digits) {
  std::vector<uint8_t> out;
  for (char c : digits) out.push_back(static_cast<uint8_t>(std::stoi(std::string(1, c), nullptr, 16)));
  return out;
}

using ExpandFn = void (*)(uint8_t*, const uint8_t*, uint32_t, uint32_t);

struct ExpandCase {
  const char* name;
  uint32_t bits, width;
  std::vector<std::string> src_rows;  // hex; each but the last a full stride
  std::vector<std::string> dst_rows;  // one hex digit per destination byte
};

constexpr uint8_t kGuard = 0xEE;

// Runs the expansion with the last source row cut to what a row may read
// and checks every destination row and the bytes after them.
void CheckExpansion(const ExpandCase& c) {
  SCOPED_TRACE(c.name);
  const ExpandFn expand = c.bits == 1 ? Expand1BppRows : Expand4BppRows;
  const uint32_t height = static_cast<uint32_t>(c.src_rows.size());
  std::vector<uint8_t> src;
  for (const std::string& row : c.src_rows) {
    const std::vector<uint8_t> bytes = HexBytes(row);
    src.insert(src.end(), bytes.begin(), bytes.end());
  }
  GuardedBytes g = MapGuarded(src.size());
  ASSERT_NE(nullptr, g.data);
  std::memcpy(g.data, src.data(), src.size());

  const size_t stride = RowStride(c.width);
  std::vector<uint8_t> dst(stride * height + 16, kGuard);
  expand(dst.data(), g.data, c.width, height);
  UnmapGuarded(g);

  ASSERT_EQ(c.dst_rows.size(), height);
  for (uint32_t r = 0; r < height; ++r) {
    const std::vector<uint8_t> want = HexDigits(c.dst_rows[r]);
    ASSERT_EQ(stride, want.size()) << "row " << r;
    const std::vector<uint8_t> got(dst.begin() + r * stride, dst.begin() + (r + 1) * stride);
    EXPECT_EQ(want, got) << "row " << r;
  }
  for (size_t i = stride * height; i < dst.size(); ++i) {
    EXPECT_EQ(kGuard, dst[i]) << "written past the rows at byte " << i;
  }
}

TEST(RowExpand, OneBitRows) {
  const ExpandCase cases[] = {
      {"0xA5 is 1,0,1,0,0,1,0,1", 1, 8, {"A5"}, {"10100101"}},
      // W 1: S 4, the top four bits of byte 0; the next row is 4 bytes on.
      {"width 1", 1, 1, {"F0FFFFFF", "5F"}, {"1111", "0101"}},
      // W 33: S 36, 5 of the 8 stride bytes; the other 3 hold a guard.
      {"width 33",
       1,
       33,
       {"80000000A0EEEEEE", "010203045F"},
       {"100000000000000000000000000000001010", "000000010000001000000011000001000101"}},
      {"three rows stay in order", 1, 8, {"80FFFFFF", "40FFFFFF", "20"},
       {"10000000", "01000000", "00100000"}},
  };
  for (const ExpandCase& c : cases) CheckExpansion(c);
}

TEST(RowExpand, FourBitRows) {
  const ExpandCase cases[] = {
      {"0x3C is 3,12", 4, 4, {"3C9A"}, {"3C9A"}},
      // W 5: S 8, all 4 stride bytes; 3 values after the last pixel.
      {"width 5", 4, 5, {"12345ABC", "FEDCBA98"}, {"12345ABC", "FEDCBA98"}},
      // W 9: S 12, 6 of the 8 stride bytes.
      {"width 9", 4, 9, {"0123456789ABEEEE", "FEDCBA987654"}, {"0123456789AB", "FEDCBA987654"}},
  };
  for (const ExpandCase& c : cases) CheckExpansion(c);
}

// Over a sweep of widths, the rows are filled exactly: nothing after the
// destination rows is written and no row reads past what it may (the last
// row lies against the inaccessible page).
TEST(RowExpand, SweepStaysInBounds) {
  for (uint32_t bits : {1u, 4u}) {
    for (uint32_t width = 1; width <= 70; ++width) {
      SCOPED_TRACE(testing::Message() << bits << " bits, width " << width);
      const uint32_t height = 3;
      const size_t stride = RowStride(width);
      const size_t src_stride = static_cast<size_t>(PackedRowStride(width, bits));
      const size_t last_read = bits == 1 ? (stride + 7) / 8 : stride / 2;
      ASSERT_LE(last_read, src_stride);
      const size_t src_bytes = (height - 1) * src_stride + last_read;
      GuardedBytes g = MapGuarded(src_bytes);
      ASSERT_NE(nullptr, g.data);
      std::memset(g.data, 0xFF, src_bytes);
      std::vector<uint8_t> dst(stride * height + 8, kGuard);
      (bits == 1 ? Expand1BppRows : Expand4BppRows)(dst.data(), g.data, width, height);
      UnmapGuarded(g);
      const uint8_t ones = bits == 1 ? 1 : 15;
      for (size_t i = 0; i < dst.size(); ++i) {
        const uint8_t want = i < stride * height ? ones : kGuard;
        if (dst[i] != want) {
          ADD_FAILURE() << "byte " << i << " is " << int{dst[i]} << ", want " << int{want};
          break;
        }
      }
    }
  }
}

TEST(RowExpand, SourceStrides) {
  EXPECT_EQ(8u, PackedRowStride(33, 1));
  EXPECT_EQ(4u, PackedRowStride(32, 1));
  EXPECT_EQ(8u, PackedRowStride(9, 4));
  EXPECT_EQ(4u, PackedRowStride(8, 4));
  EXPECT_EQ(604u, PackedRowStride(601, 8));
  // The picture width and that width rounded up to a multiple of 4 agree.
  for (uint32_t width = 1; width <= 200; ++width) {
    for (uint32_t bits : {1u, 4u, 8u}) {
      EXPECT_EQ(PackedRowStride(width, bits), PackedRowStride(RowStride(width), bits))
          << bits << " bits, width " << width;
    }
  }
  EXPECT_EQ(32768u, PackedRowStride(65535, 4));
}

}  // namespace
