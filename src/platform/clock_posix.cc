#include <time.h>

#include "platform/clock.h"

namespace ferrova::platform {

std::int64_t NowSeconds() { return static_cast<std::int64_t>(::time(nullptr)); }

CivilTime LocalTimeOf(std::int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm;
  ::localtime_r(&t, &tm);
  return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                   tm.tm_hour,        tm.tm_min,     tm.tm_sec};
}

// POSIX locales carry no separate time separator; the log keeps the colon.
std::string LocalTimeSeparator() { return ":"; }

}  // namespace ferrova::platform
