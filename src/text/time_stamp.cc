#include "text/time_stamp.h"

#include <cstdio>

namespace ferrova::text {
namespace {

// Written digit by digit: every log line carries six of these, and the
// formatted-print family costs more than the rest of the line.
void AppendNumber(std::string& out, int value, int width) {
  char digits[16];
  int size = 0;
  if (value >= 0 && (width == 2 ? value < 100 : value < 10000)) {
    for (int i = width - 1; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    size = width;
  } else {
    size = std::snprintf(digits, sizeof digits, "%0*d", width, value);
  }
  if (size > 0) out.append(digits, static_cast<std::size_t>(size));
}

}  // namespace

void AppendTimeStamp(std::string& out, const platform::CivilTime& time,
                     std::string_view time_separator) {
  AppendNumber(out, time.year, 4);
  out.push_back('-');
  AppendNumber(out, time.month, 2);
  out.push_back('-');
  AppendNumber(out, time.day, 2);
  out.push_back(' ');
  AppendNumber(out, time.hour, 2);
  out.append(time_separator);
  AppendNumber(out, time.minute, 2);
  out.append(time_separator);
  AppendNumber(out, time.second, 2);
}

std::string FormatTimeStamp(const platform::CivilTime& time,
                            std::string_view time_separator) {
  std::string stamp;
  stamp.reserve(kTimeStampBytes + 2 * time_separator.size());
  AppendTimeStamp(stamp, time, time_separator);
  return stamp;
}

}  // namespace ferrova::text
