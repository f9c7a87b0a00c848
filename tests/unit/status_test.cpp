/*
 * Checks the text that FormatStatus builds from its numbers and an optional message, and that a
 * text too long for the caption buffer is cut with its terminator kept.
 */
#include "common/status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(StatusFormat, LongAndShortCaptions) {
  char caption[kCaptionBytes];
  FormatStatus(caption, 600, 704, 1, 16, false, "loaded.");
  // The literals are split because a hex escape takes in all hex digits that follow: unsplit, \xa3
  // and the 1 would become a single escape.
  EXPECT_EQ(std::string(caption), "Dravo v0.15: 600x704 \x81\xa3" "1 \x81\xa0" "16  loaded.");
  FormatStatus(caption, 600, 704, 2, 16, false, nullptr);
  EXPECT_EQ(std::string(caption), "Dravo v0.15: 600x704 \x81\xa3" "2 \x81\xa0" "16");
  FormatStatus(caption, 104, 50, 1, 4, false, "saved _0000.PNG");
  EXPECT_EQ(std::string(caption), "Dravo v0.15: 104x50 \x81\xa3" "1 \x81\xa0" "4  saved _0000.PNG");
}

TEST(StatusFormat, NothingOverflowsTheCaptionBuffer) {
  char buffer[kCaptionBytes + 16];
  std::memset(buffer, '#', sizeof buffer);
  const std::string message(1000, 'm');
  FormatStatus(buffer, -2147483647 - 1, -2147483647 - 1, 255, 255, true, message.c_str());
  EXPECT_EQ(std::strlen(buffer), kCaptionBytes - 1);
  for (size_t i = kCaptionBytes; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << "at " << i;
}

}  // namespace
