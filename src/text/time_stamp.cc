#include "text/time_stamp.h"

#include <cstdio>

namespace ferrova::text {
namespace {

void AppendNumber(std::string& out, int value, int width) {
  char digits[16];
  const int size = std::snprintf(digits, sizeof digits, "%0*d", width, value);
  if (size > 0) out.append(digits, static_cast<std::size_t>(size));
}

}  // namespace

std::string FormatTimeStamp(const platform::CivilTime& time,
                            std::string_view time_separator) {
  std::string stamp;
  stamp.reserve(17 + 2 * time_separator.size());
  AppendNumber(stamp, time.year, 4);
  stamp.push_back('-');
  AppendNumber(stamp, time.month, 2);
  stamp.push_back('-');
  AppendNumber(stamp, time.day, 2);
  stamp.push_back(' ');
  AppendNumber(stamp, time.hour, 2);
  stamp.append(time_separator);
  AppendNumber(stamp, time.minute, 2);
  stamp.append(time_separator);
  AppendNumber(stamp, time.second, 2);
  return stamp;
}

}  // namespace ferrova::text
