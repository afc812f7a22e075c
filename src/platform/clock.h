#ifndef FERROVA_PLATFORM_CLOCK_H_
#define FERROVA_PLATFORM_CLOCK_H_

#include <cstdint>
#include <string>

namespace ferrova::platform {

struct CivilTime {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;   // 0-23
  int minute = 0;
  int second = 0;
};

// Seconds since 1970-01-01 UTC, now.
std::int64_t NowSeconds();
// The computer's local time of a moment. Thread-safe.
CivilTime LocalTimeOf(std::int64_t unix_seconds);
// The system's regional separator between hours, minutes and seconds.
std::string LocalTimeSeparator();

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_CLOCK_H_
