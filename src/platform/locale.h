// The system locale's date, time and number conventions, read once at start
// and applied afterwards without locks.
#ifndef FERROVA_PLATFORM_LOCALE_H_
#define FERROVA_PLATFORM_LOCALE_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace ferrova::platform {

// A date or time pattern in the platform's own syntax (strftime conversions
// on POSIX), prepared once. Append is thread-safe and takes no lock: the
// common conversions are written directly, only rare ones (month and day
// names, flags, widths) go through the C library.
class TimePattern {
 public:
  explicit TimePattern(std::string_view pattern);
  void Append(std::string& out, const CivilTime& time) const;

 private:
  struct Piece {
    int kind;
    std::string text;  // literal text, or the conversion the library writes
  };
  void Compile(std::string_view pattern, int depth);
  void AddLiteral(std::string_view text);
  void PrepareSkeleton();

  std::vector<Piece> pieces_;
  // A pattern of literals and numbers of fixed width only: its text with
  // every number left blank, and where each number goes.
  struct Slot {
    std::size_t offset;
    int kind;
  };
  bool fixed_width_ = false;
  std::string skeleton_;
  std::vector<Slot> slots_;
};

// Sets the process locale from the environment (all categories). Start-up
// calls it once, before other threads run; it then reads the formats below.
// Without it the formats are those of the locale in force at their first use.
void InitLocale();

// The locale's short date and long time formats.
const TimePattern& ShortDatePattern();
const TimePattern& LongTimePattern();
// The locale's decimal separator (UTF-8, usually "." or ",").
const std::string& DecimalSeparator();

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_LOCALE_H_
