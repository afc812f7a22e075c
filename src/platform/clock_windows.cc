#include <windows.h>

#include <time.h>

#include "platform/clock.h"
#include "platform/win_text.h"

namespace ferrova::platform {

std::int64_t NowSeconds() { return static_cast<std::int64_t>(::time(nullptr)); }

CivilTime LocalTimeOf(std::int64_t unix_seconds) {
  __time64_t t = static_cast<__time64_t>(unix_seconds);
  struct tm tm = {};
  ::_localtime64_s(&tm, &t);
  return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                   tm.tm_hour,        tm.tm_min,     tm.tm_sec};
}

std::string LocalTimeSeparator() {
  wchar_t buffer[16];
  int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIME, buffer, 16);
  if (n <= 1) return ":";
  return Narrow(std::wstring_view(buffer, static_cast<std::size_t>(n - 1)));
}

}  // namespace ferrova::platform
