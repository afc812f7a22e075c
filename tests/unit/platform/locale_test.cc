#include "platform/locale.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace ferrova::platform {
namespace {

// The C library's own rendering of the same civil time.
std::string LibraryFormat(const char* pattern, const CivilTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  std::tm copy = tm;
  std::mktime(&copy);  // fills the weekday and the day of the year
  tm.tm_wday = copy.tm_wday;
  tm.tm_yday = copy.tm_yday;
  char buffer[256];
  std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
  return std::string(buffer, n);
}

// Patterns as locales give them for D_FMT and T_FMT, and the conversions
// they are built from, under the C locale of the test process.
TEST(TimePatternTest, MatchesTheLibrary) {
  const char* patterns[] = {
      "%m/%d/%y",     "%d.%m.%Y", "%Y-%m-%d",
      "%Y年%m月%d日", "%e/%m/%Y", "%d/%m/%Y",
      "%H:%M:%S",     "%T",       "%I:%M:%S %p",
      "%l:%M:%S %p",  "%k时%M分", "%D",
      "%F",           "%R",       "%r",
      "%x %X",        "%C",       "%a %b %A %B %j %u",
      "%-d.%-m.%Y",   "100%%",    "%n%t",
      "plain",        "",         "%Ey %OH",
      "trailing %",
  };
  const CivilTime times[] = {
      {2024, 3, 1, 9, 5, 3},
      {2024, 3, 1, 0, 0, 0},
      {1999, 12, 31, 23, 59, 59},
      {2000, 2, 29, 12, 0, 0},
      {1970, 1, 1, 13, 7, 9},
      {2038, 1, 19, 3, 14, 8},
      {2009, 6, 5, 11, 59, 0},
      // A year of five digits, which a fixed-width pattern does not hold.
      {10000, 11, 12, 13, 14, 15},
  };
  for (const char* pattern : patterns) {
    TimePattern compiled(pattern);
    for (const CivilTime& t : times) {
      std::string ours;
      compiled.Append(ours, t);
      EXPECT_EQ(ours, LibraryFormat(pattern, t))
          << "pattern \"" << pattern << "\" at " << t.year << "-" << t.month
          << "-" << t.day << " " << t.hour << ":" << t.minute << ":"
          << t.second;
    }
  }
}

TEST(TimePatternTest, AppendsToWhatIsThere) {
  std::string out = "x ";
  TimePattern("%H:%M").Append(out, CivilTime{2024, 3, 1, 9, 5, 3});
  EXPECT_EQ(out, "x 09:05");
}

TEST(LocaleTest, CLocaleFormats) {
  // The test process never sets a locale, so these are the C locale's.
  std::string text;
  ShortDatePattern().Append(text, CivilTime{2024, 3, 1, 9, 5, 3});
  text.push_back(' ');
  LongTimePattern().Append(text, CivilTime{2024, 3, 1, 9, 5, 3});
  EXPECT_EQ(text, "03/01/24 09:05:03");
  EXPECT_EQ(DecimalSeparator(), ".");
}

}  // namespace
}  // namespace ferrova::platform
