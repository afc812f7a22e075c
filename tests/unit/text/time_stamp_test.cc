/*
 * Checks the text form of a civil time, from year to second, for the function that returns it and
 * the one that appends it. The separator goes only between hour, minute and second; the dashes and
 * the blank are fixed.
 */
#include "text/time_stamp.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrova::text {
namespace {

TEST(FormatTimeStampTest, FixedWidthsAndTheGivenSeparator) {
  const struct {
    platform::CivilTime time;
    std::string separator;
    std::string expected;
  } kCases[] = {
      {{2024, 3, 1, 9, 5, 3}, ":", "2024-03-01 09:05:03"},
      {{2023, 12, 31, 23, 59, 59}, ":", "2023-12-31 23:59:59"},
      {{2024, 1, 2, 0, 0, 0}, ":", "2024-01-02 00:00:00"},
      {{987, 7, 8, 10, 11, 12}, ":", "0987-07-08 10:11:12"},
      {{0, 1, 1, 0, 0, 0}, ":", "0000-01-01 00:00:00"},
      // Past four digits the year grows instead of being cut.
      {{10000, 1, 1, 0, 0, 0}, ":", "10000-01-01 00:00:00"},
      {{-1, 1, 1, 0, 0, 0}, ":", "-001-01-01 00:00:00"},
      {{2024, 3, 1, 9, 5, 3}, ".", "2024-03-01 09.05.03"},
      // Regional separators may be longer than one byte.
      {{2024, 3, 1, 9, 5, 3}, "\xEF\xBC\x9A", "2024-03-01 09：05：03"},
      {{2024, 3, 1, 9, 5, 3}, "", "2024-03-01 090503"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FormatTimeStamp(c.time, c.separator), c.expected) << c.expected;
    // Not empty at the start, to show that the stamp goes behind what the string already holds and
    // does not replace it.
    std::string appended = "x";
    AppendTimeStamp(appended, c.time, c.separator);
    EXPECT_EQ(appended, "x" + c.expected);
  }
}

}  // namespace
}  // namespace ferrova::text
