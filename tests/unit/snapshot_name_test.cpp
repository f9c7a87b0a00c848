// Choice of the next snapshot name from (name, last-write time)
// entries in the order the directory reports them.
#include "export/snapshot_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The two halves form one 64-bit time: 1:0 is later than 0:0xFFFFFFFF, so comparing the low halves
// alone would pick the wrong entry.
struct Entry {
  const char* name;
  uint32_t high;
  uint32_t low;
};

// The order of entries is part of the input. With equal times the first listed wins, so 7 then 3
// gives _0008.PNG, and 3 then 7 gives _0004.PNG.
struct Case {
  const char* what;
  std::vector<Entry> entries;
  const char* next;
};

std::string Describe(const Case& c) {
  std::string text = c.what;
  text += ": [";
  for (const Entry& e : c.entries)
    text += std::string(" ") + e.name + "@" + std::to_string(e.high) + ":" + std::to_string(e.low);
  return text + " ]";
}

// The malformed names carry the late time 9:9 beside a valid _0002.PNG at 1:1, so accepting one of
// them would change the result. The wrap from 999 expects _0000.PNG even though that name is
// already in the list.
TEST(SnapshotName, NextNameFromEntries) {
  const Case kCases[] = {
      {"empty directory", {}, "_0000.PNG"},
      {"0..4, 4 newest",
       {{"_0000.PNG", 1, 10}, {"_0001.PNG", 1, 11}, {"_0002.PNG", 1, 12},
        {"_0003.PNG", 1, 13}, {"_0004.PNG", 1, 14}},
       "_0005.PNG"},
      {"0..4, 4 newest, listed backwards",
       {{"_0004.PNG", 1, 14}, {"_0003.PNG", 1, 13}, {"_0002.PNG", 1, 12},
        {"_0001.PNG", 1, 11}, {"_0000.PNG", 1, 10}},
       "_0005.PNG"},
      {"newest decides, not highest",
       {{"_0010.PNG", 5, 100}, {"_0003.PNG", 5, 200}}, "_0004.PNG"},
      {"newest decides, not highest, listed the other way",
       {{"_0003.PNG", 5, 200}, {"_0010.PNG", 5, 100}}, "_0004.PNG"},
      {"high half outweighs low half",
       {{"_0001.PNG", 1, 0}, {"_0002.PNG", 0, 0xFFFFFFFFu}}, "_0002.PNG"},
      {"999 newest wraps to 0",
       {{"_0000.PNG", 3, 1}, {"_0999.PNG", 3, 2}, {"_0998.PNG", 3, 0}}, "_0000.PNG"},
      {"non-digits ignored",
       {{"_0002.PNG", 1, 1}, {"_0A12.PNG", 9, 9}, {"_01.PNG", 9, 9}, {"_012X.PNG", 9, 9},
        {"_0", 9, 9}, {"", 9, 9}},
       "_0003.PNG"},
      {"equal times, first wins", {{"_0007.PNG", 4, 4}, {"_0003.PNG", 4, 4}}, "_0008.PNG"},
      {"equal times, first wins, swapped", {{"_0003.PNG", 4, 4}, {"_0007.PNG", 4, 4}}, "_0004.PNG"},
      {"time 0 never chosen", {{"_0005.PNG", 0, 0}}, "_0000.PNG"},
      {"time 0 after a real time", {{"_0005.PNG", 0, 1}, {"_0009.PNG", 0, 0}}, "_0006.PNG"},
      {"lower-case names count", {{"_0001.PNG", 2, 0}, {"_0007.png", 2, 1}}, "_0008.PNG"},
      {"folders alike (the name is all that counts)", {{"_0042.PNG", 7, 7}}, "_0043.PNG"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Describe(c));
    SnapshotSearch search;
    BeginSnapshotSearch(&search);
    // A number of -1 stands for nothing chosen yet. The empty directory goes from here straight to
    // formatting and must still give _0000.PNG, as must a lone entry whose time is 0.
    EXPECT_EQ(search.number, -1);
    for (const Entry& e : c.entries) ConsiderSnapshotEntry(&search, e.name, e.high, e.low);
    char name[kSnapshotNameBytes];
    FormatNextSnapshotName(&search, name);
    EXPECT_STREQ(name, c.next);
  }
}

}  // namespace
