// The time stamp of log lines and console warnings.
#ifndef FERROVA_TEXT_TIME_STAMP_H_
#define FERROVA_TEXT_TIME_STAMP_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace ferrova::text {

// "yyyy-mm-dd hh:nn:ss": four-digit year, two-digit month, day, hour
// (00-23), minute and second, `time_separator` between hour, minute and
// second. No blank after it.
std::string FormatTimeStamp(const platform::CivilTime& time,
                            std::string_view time_separator);
// The same, appended to `out`.
void AppendTimeStamp(std::string& out, const platform::CivilTime& time,
                     std::string_view time_separator);

// Bytes of a stamp of a year 0-9999 without its two separators.
inline constexpr std::size_t kTimeStampBytes = 17;

}  // namespace ferrova::text

#endif  // FERROVA_TEXT_TIME_STAMP_H_
