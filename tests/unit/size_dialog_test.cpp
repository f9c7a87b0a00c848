/*
 * Checks that the size field accepts text made of digits alone with a value from 1 to 16384.
 * Leading zeros do not matter, but signs, spaces, other bases and empty text are refused.
 */
#include "app/size_dialog.h"

#include <gtest/gtest.h>

namespace {

TEST(SizeDialogField, TakesWholeNumbersFrom1To16384) {
  const struct {
    const char* text;
    bool taken;
    int32_t side;
  } cases[] = {
      {"1", true, 1},
      {"16384", true, 16384},
      {"600", true, 600},
      {"007", true, 7},
      {"0016384", true, 16384},
      {"", false, 0},
      {"0", false, 0},
      {"000", false, 0},
      {"16385", false, 0},
      {"99999999999999999999", false, 0},
      {"-5", false, 0},
      {"+5", false, 0},
      {"5a", false, 0},
      {"abc", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"5.0", false, 0},
      {"1e3", false, 0},
      {"0x10", false, 0},
      {"\x82\x54", false, 0},  // a full-width 5 in code page 932
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.text << "\"");
    // No accepted text can yield -1, so a parser that writes to the output before refusing shows
    // up below.
    int32_t side = -1;
    EXPECT_EQ(ParseCanvasSide(c.text, &side), c.taken);
    EXPECT_EQ(side, c.taken ? c.side : -1) << "untouched when refused";
  }
}

}  // namespace
