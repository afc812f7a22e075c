#include <time.h>

#include <array>
#include <atomic>

#include "platform/clock.h"

namespace ferrova::platform {
namespace {

// glibc's localtime_r takes a process-wide lock on every call, which many
// listing threads at once queue on. The UTC offset is therefore cached per
// UTC hour, and the local time computed from it without the library. An
// hour enters the cache only when localtime_r agrees with that computation
// at both of its ends; other hours (an offset change inside the hour, leap
// seconds) always go to localtime_r.
constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr int kSlotBits = 12;
constexpr std::int64_t kHourBias = std::int64_t{1} << 38;
constexpr std::int64_t kOffsetBias = std::int64_t{1} << 23;
constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << 24) - 1;
constexpr std::uint64_t kUncacheable = kOffsetMask;

// One slot: the biased hour (never 0, so 0 is an empty slot) above the low
// 24 bits, which hold the biased offset or kUncacheable.
std::array<std::atomic<std::uint64_t>, std::size_t{1} << kSlotBits> slots;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

CivilTime CivilOf(std::int64_t local_seconds) {
  std::int64_t days = FloorDiv(local_seconds, kSecondsPerDay);
  std::int64_t in_day = local_seconds - days * kSecondsPerDay;
  // Days to a proleptic Gregorian date (H. Hinnant's algorithm).
  days += 719468;
  std::int64_t era = FloorDiv(days, 146097);
  std::int64_t doe = days - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return CivilTime{year,
                   month,
                   day,
                   static_cast<int>(in_day / 3600),
                   static_cast<int>(in_day / 60 % 60),
                   static_cast<int>(in_day % 60)};
}

bool Same(const CivilTime& a, const struct tm& b) {
  return a.year == b.tm_year + 1900 && a.month == b.tm_mon + 1 &&
         a.day == b.tm_mday && a.hour == b.tm_hour && a.minute == b.tm_min &&
         a.second == b.tm_sec;
}

bool LibraryLocalTime(std::int64_t unix_seconds, struct tm* tm) {
  time_t t = static_cast<time_t>(unix_seconds);
  return ::localtime_r(&t, tm) != nullptr;
}

CivilTime FromTm(const struct tm& tm) {
  return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                   tm.tm_hour,        tm.tm_min,     tm.tm_sec};
}

CivilTime Uncached(std::int64_t unix_seconds) {
  struct tm tm;
  if (LibraryLocalTime(unix_seconds, &tm)) return FromTm(tm);
  return CivilOf(unix_seconds);
}

}  // namespace

std::int64_t NowSeconds() { return static_cast<std::int64_t>(::time(nullptr)); }

CivilTime LocalTimeOf(std::int64_t unix_seconds) {
  std::int64_t hour = FloorDiv(unix_seconds, kSecondsPerHour);
  if (hour < -kHourBias || hour >= kHourBias) return Uncached(unix_seconds);
  std::uint64_t key = static_cast<std::uint64_t>(hour + kHourBias + 1);
  std::atomic<std::uint64_t>& slot =
      slots[static_cast<std::size_t>(hour) & (slots.size() - 1)];
  std::uint64_t word = slot.load(std::memory_order_relaxed);
  if ((word >> 24) == key) {
    std::uint64_t offset_field = word & kOffsetMask;
    if (offset_field == kUncacheable) return Uncached(unix_seconds);
    return CivilOf(unix_seconds + static_cast<std::int64_t>(offset_field) -
                   kOffsetBias);
  }

  std::int64_t first = hour * kSecondsPerHour;
  std::int64_t last = first + kSecondsPerHour - 1;
  struct tm at_first;
  struct tm at_last;
  std::uint64_t offset_field = kUncacheable;
  if (LibraryLocalTime(first, &at_first) && LibraryLocalTime(last, &at_last) &&
      at_first.tm_gmtoff == at_last.tm_gmtoff &&
      at_first.tm_gmtoff > -kOffsetBias &&
      at_first.tm_gmtoff < kOffsetBias - 1 &&
      Same(CivilOf(first + at_first.tm_gmtoff), at_first) &&
      Same(CivilOf(last + at_last.tm_gmtoff), at_last)) {
    offset_field = static_cast<std::uint64_t>(at_first.tm_gmtoff + kOffsetBias);
  }
  slot.store((key << 24) | offset_field, std::memory_order_relaxed);
  if (offset_field == kUncacheable) return Uncached(unix_seconds);
  return CivilOf(unix_seconds + at_first.tm_gmtoff);
}

// POSIX locales carry no separate time separator; the log keeps the colon.
std::string LocalTimeSeparator() { return ":"; }

}  // namespace ferrova::platform
