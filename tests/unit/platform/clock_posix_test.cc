// LocalTimeOf against localtime_r itself, in zones whose offset changes at
// whole, half and quarter UTC hours and at odd historic seconds. Each zone
// runs in a child process: the offset cache belongs to the process and the
// program never changes its zone while running.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/clock.h"

namespace ferrova::platform {
namespace {

struct Span {
  std::int64_t from;
  std::int64_t to;
  std::int64_t step;
};

// Returns the number of moments where the two conversions differ, printing
// the first few.
int CountMismatches(const Span& span) {
  int mismatches = 0;
  for (std::int64_t t = span.from; t < span.to; t += span.step) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    if (localtime_r(&tt, &tm) == nullptr) continue;
    CivilTime ours = LocalTimeOf(t);
    if (ours.year != tm.tm_year + 1900 || ours.month != tm.tm_mon + 1 ||
        ours.day != tm.tm_mday || ours.hour != tm.tm_hour ||
        ours.minute != tm.tm_min || ours.second != tm.tm_sec) {
      if (mismatches++ < 5) {
        std::fprintf(stderr, "%lld: %04d-%02d-%02d %02d:%02d:%02d\n",
                     static_cast<long long>(t), ours.year, ours.month, ours.day,
                     ours.hour, ours.minute, ours.second);
      }
    }
  }
  return mismatches;
}

void CompareInZone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
  const Span spans[] = {
      {1704067200, 1767225600, 61},    // 2024 and 2025, every 61 s
      {-2429913600, -2398291200, 13},  // 1893: local mean time ends
      {-86400 * 3, 86400 * 3, 1},      // around 1970, every second
      {4102444800, 4133980800, 3607},  // 2100
  };
  int mismatches = 0;
  for (const Span& span : spans) mismatches += CountMismatches(span);
  // Twice: the second round answers from the filled cache.
  for (const Span& span : spans) mismatches += CountMismatches(span);
  std::exit(mismatches == 0 ? 0 : 1);
}

TEST(LocalTimeOfTest, SameAsLocaltimeAcrossOffsetChanges) {
  const char* zones[] = {
      "UTC",
      "Europe/Berlin",
      "America/New_York",
      "Australia/Adelaide",   // +9:30, changes at half hours UTC
      "Australia/Lord_Howe",  // half-hour daylight saving
      "Asia/Kathmandu",       // +5:45
      "America/St_Johns",
      "Europe/Dublin",
      "Pacific/Apia",
      "Asia/Shanghai",
  };
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    EXPECT_EXIT(CompareInZone(zone), testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace ferrova::platform
#endif  // _WIN32
