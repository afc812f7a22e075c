#include <time.h>
#include <windows.h>

#include "platform/clock.h"
#include "platform/win_text.h"

namespace ferrova::platform {
namespace {

// 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDifference = 116444736000000000LL;

}  // namespace

std::int64_t NowSeconds() { return static_cast<std::int64_t>(::time(nullptr)); }

CivilTime LocalTimeOf(std::int64_t unix_seconds) {
  ULARGE_INTEGER ticks;
  ticks.QuadPart =
      static_cast<ULONGLONG>(unix_seconds * 10000000 + kEpochDifference);
  FILETIME file_time;
  file_time.dwLowDateTime = ticks.LowPart;
  file_time.dwHighDateTime = ticks.HighPart;
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  if (!::FileTimeToSystemTime(&file_time, &utc)) return CivilTime{};
  // The system's time zone setting with its daylight-saving rule. The C
  // runtime's localtime is not used: it follows a TZ variable in its own
  // syntax instead.
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  return CivilTime{local.wYear, local.wMonth,  local.wDay,
                   local.wHour, local.wMinute, local.wSecond};
}

std::string LocalTimeSeparator() {
  wchar_t buffer[16];
  int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIME, buffer, 16);
  if (n <= 1) return ":";
  return Narrow(std::wstring_view(buffer, static_cast<std::size_t>(n - 1)));
}

}  // namespace ferrova::platform
