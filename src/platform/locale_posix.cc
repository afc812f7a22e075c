/*
 * Turns strftime patterns into prepared pieces and writes civil times with them, calling strftime
 * only for pieces it cannot write itself. The constructor compiles the pattern once, expanding
 * composite conversions, then tries to build a skeleton of fixed width. Append copies that
 * skeleton and overwrites its digits, or walks the pieces when there is no skeleton or the year
 * does not have four digits. The locale's own patterns and decimal separator sit in one static
 * object that its first use fills, so the process locale must be set before that.
 */
#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/locale.h"

namespace ferrova::platform {
namespace {

enum Kind {
  kLiteral,
  kDay,           // %d
  kDaySpaced,     // %e
  kMonth,         // %m
  kYear2,         // %y
  kYear,          // %Y
  kCentury,       // %C
  kHour,          // %H
  kHourSpaced,    // %k
  kHour12,        // %I
  kHour12Spaced,  // %l
  kMinute,        // %M
  kSecond,        // %S
  kAm,            // %p: `text` holds the AM text, a NUL and the PM text
  kLibrary,       // anything else: strftime with this one conversion
};

// The conversions Append writes itself, each a number of the civil time.
constexpr std::pair<char, Kind> kDirectConversions[] = {
    {'d', kDay},    {'e', kDaySpaced},    {'m', kMonth},  {'y', kYear2},
    {'Y', kYear},   {'C', kCentury},      {'H', kHour},   {'k', kHourSpaced},
    {'I', kHour12}, {'l', kHour12Spaced}, {'M', kMinute}, {'S', kSecond},
};

std::optional<Kind> DirectKind(char conversion) {
  for (const auto& [c, kind] : kDirectConversions) {
    if (c == conversion) return kind;
  }
  return std::nullopt;
}

// Composite conversions expand into their parts; the depth bound stops a
// locale whose formats refer to each other.
constexpr int kMaxDepth = 4;

// Collects the pieces of one pattern and appends them to `out` at once: a
// pattern runs twice per listing row, and one append costs less than a
// dozen of single characters.
class StagedText {
 public:
  explicit StagedText(std::string& out) : out_(out) {}
  StagedText(const StagedText&) = delete;
  StagedText& operator=(const StagedText&) = delete;
  // The last staged text reaches the string only here, so the string is incomplete until this
  // object goes out of scope.
  ~StagedText() { Flush(); }

  void push_back(char c) {
    if (size_ == sizeof buffer_) Flush();
    buffer_[size_++] = c;
  }
  void append(std::string_view text) {
    // Flushing first keeps the order: text longer than the whole buffer then goes straight to the
    // string, behind what was staged before it.
    if (text.size() > sizeof buffer_ - size_) {
      Flush();
      if (text.size() > sizeof buffer_) {
        out_.append(text);
        return;
      }
    }
    std::memcpy(buffer_ + size_, text.data(), text.size());
    size_ += text.size();
  }
  void append(const char* text, std::size_t size) {
    append(std::string_view(text, size));
  }

 private:
  void Flush() {
    out_.append(buffer_, size_);
    size_ = 0;
  }

  std::string& out_;
  char buffer_[64];
  std::size_t size_ = 0;
};

// Takes 0 to 99. The pad stands in for a missing tens digit, so 7 gives "07" with '0' and " 7"
// with ' '.
void AppendTwoDigits(StagedText& out, int value, char pad) {
  out.push_back(value >= 10 ? static_cast<char>('0' + value / 10) : pad);
  out.push_back(static_cast<char>('0' + value % 10));
}

void AppendNumber(StagedText& out, long long value) {
  char digits[24];
  int n = 0;
  bool negative = value < 0;
  // Negating in unsigned arithmetic is defined even for the smallest long long, whose positive
  // counterpart does not fit the signed type.
  unsigned long long u = negative
                             ? 0ull - static_cast<unsigned long long>(value)
                             : static_cast<unsigned long long>(value);
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (negative) out.push_back('-');
  while (n > 0) out.push_back(digits[--n]);
}

// For a positive m the remainder lies in 0 to m - 1 even for negative values: FloorMod(-1, 100) is
// 99 and FloorDiv(-1, 100) is -1, where plain % and / give -1 and 0.
int FloorMod(int value, int m) { return ((value % m) + m) % m; }
int FloorDiv(int value, int m) { return (value - FloorMod(value, m)) / m; }

// Day of the week (0 = Sunday) and of the year (0-based), which only the
// library conversions need.
void FillTm(const CivilTime& t, struct tm* tm) {
  *tm = {};
  tm->tm_year = t.year - 1900;
  tm->tm_mon = t.month - 1;
  tm->tm_mday = t.day;
  tm->tm_hour = t.hour;
  tm->tm_min = t.minute;
  tm->tm_sec = t.second;
  tm->tm_isdst = -1;
  // Days since 1970-01-01 of the civil date (proleptic Gregorian).
  long long y = t.year - (t.month <= 2 ? 1 : 0);
  // Years are counted from March, so the leap day falls at a year's end, and grouped in eras of
  // 400 years with 146097 days each. Subtracting 399 first makes the division round down for
  // negative years.
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  long long mp = (t.month + 9) % 12;
  long long doy = (153 * mp + 2) / 5 + t.day - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves day 0 from 0000-03-01 to 1970-01-01: that date gives era 4 and doe 135080, and
  // 584388 + 135080 - 719468 is 0.
  long long days = era * 146097 + doe - 719468;
  // Adding 11 turns day 0 into 4 and keeps the sum positive, since days % 7 can be as low as -6.
  // The day before, -1, gives 10 % 7 = 3, a Wednesday.
  tm->tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01: Thu
  static constexpr int kBefore[] = {0,   31,  59,  90,  120, 151,
                                    181, 212, 243, 273, 304, 334};
  bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  // The table holds the days before each month of a common year; a leap year adds one from March
  // on, so 2024-03-01 is 59 + 0 + 1 = 60.
  tm->tm_yday =
      kBefore[(t.month - 1) % 12] + t.day - 1 + (leap && t.month > 2 ? 1 : 0);
}

struct Formats {
  Formats()
      : short_date(::nl_langinfo(D_FMT)),
        long_time(::nl_langinfo(T_FMT)),
        decimal(::localeconv()->decimal_point) {
    if (decimal.empty()) decimal.push_back('.');
  }
  TimePattern short_date;
  TimePattern long_time;
  std::string decimal;
};

// The language runs this initialization once even when threads race for it; a later change of
// locale does not rebuild the patterns.
const Formats& GetFormats() {
  static const Formats formats;
  return formats;
}

}  // namespace

TimePattern::TimePattern(std::string_view pattern) {
  Compile(pattern, 0);
  PrepareSkeleton();
}

namespace {

// Digits of the numbers a skeleton holds; 0 for any other piece.
int FixedWidthOf(int kind) {
  switch (kind) {
    case kDay:
    case kDaySpaced:
    case kMonth:
    case kYear2:
    case kHour:
    case kHourSpaced:
    case kHour12:
    case kHour12Spaced:
    case kMinute:
    case kSecond:
      return 2;
    case kYear:
      return 4;  // years 1000 to 9999; others take the piece by piece way
    default:
      return 0;
  }
}

void WriteTwoDigits(char* at, int value, char pad) {
  at[0] = value >= 10 ? static_cast<char>('0' + value / 10) : pad;
  at[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

// Listing rows write two patterns each: one copy of the skeleton and its
// digits cost far less than a piece at a time.
void TimePattern::PrepareSkeleton() {
  // For "%d.%m.%Y" the skeleton becomes "00.00.0000" with slots at 0, 3 and 6.
  for (const Piece& piece : pieces_) {
    if (piece.kind == kLiteral) {
      skeleton_.append(piece.text);
      continue;
    }
    int width = FixedWidthOf(piece.kind);
    // One piece of unknown width would shift everything after it, so the whole pattern falls back
    // to the pieces.
    if (width == 0) {
      skeleton_.clear();
      slots_.clear();
      return;
    }
    slots_.push_back(Slot{skeleton_.size(), piece.kind});
    skeleton_.append(static_cast<std::size_t>(width), '0');
  }
  fixed_width_ = true;
}

// Joins neighbouring literals, also across an expanded conversion, so "100%%" ends as one piece
// and Append has fewer to walk.
void TimePattern::AddLiteral(std::string_view text) {
  if (!pieces_.empty() && pieces_.back().kind == kLiteral) {
    pieces_.back().text.append(text);
  } else {
    pieces_.push_back(Piece{kLiteral, std::string(text)});
  }
}

void TimePattern::Compile(std::string_view pattern, int depth) {
  std::size_t i = 0;
  while (i < pattern.size()) {
    std::size_t percent = pattern.find('%', i);
    if (percent == std::string_view::npos) {
      AddLiteral(pattern.substr(i));
      break;
    }
    if (percent > i) AddLiteral(pattern.substr(i, percent - i));
    // Flags, a width and the E or O modifiers make it a library conversion.
    std::size_t end = percent + 1;
    while (end < pattern.size() &&
           std::string_view("-_0^#EO123456789").find(pattern[end]) !=
               std::string_view::npos) {
      ++end;
    }
    // A pattern that ends inside a conversion, such as "%H:%-", keeps that tail as plain text.
    if (end >= pattern.size()) {
      AddLiteral(pattern.substr(percent));
      break;
    }
    std::string_view conversion = pattern.substr(percent, end + 1 - percent);
    i = end + 1;
    if (conversion.size() > 2) {
      pieces_.push_back(Piece{kLibrary, std::string(conversion)});
      continue;
    }
    char c = pattern[end];
    if (std::optional<Kind> kind = DirectKind(c)) {
      pieces_.push_back(Piece{*kind, {}});
      continue;
    }
    std::string_view expansion;
    switch (c) {
      case 'n':
        AddLiteral("\n");
        continue;
      case 't':
        AddLiteral("\t");
        continue;
      case '%':
        AddLiteral("%");
        continue;
      case 'D':
        expansion = "%m/%d/%y";
        break;
      case 'F':
        expansion = "%Y-%m-%d";
        break;
      case 'T':
        expansion = "%H:%M:%S";
        break;
      case 'R':
        expansion = "%H:%M";
        break;
      case 'x':
        expansion = ::nl_langinfo(D_FMT);
        break;
      case 'X':
        expansion = ::nl_langinfo(T_FMT);
        break;
      case 'r':
        expansion = ::nl_langinfo(T_FMT_AMPM);
        break;
      case 'p':
        // AM and PM texts, read now; Append picks one by the hour.
        pieces_.push_back(Piece{kAm, std::string(::nl_langinfo(AM_STR)) + '\0' +
                                         ::nl_langinfo(PM_STR)});
        continue;
      // Names such as %A and %B, composites not expanded here such as %c, and unknown letters are
      // left to strftime.
      default:
        pieces_.push_back(Piece{kLibrary, std::string(conversion)});
        continue;
    }
    // A date format that is itself "%x" expands four times, and the fifth %x goes to strftime.
    if (depth < kMaxDepth) {
      // The copy matters: compiling the expansion may call nl_langinfo again, which may overwrite
      // the text it returned before.
      Compile(std::string(expansion), depth + 1);
    } else {
      pieces_.push_back(Piece{kLibrary, std::string(conversion)});
    }
  }
}

void TimePattern::Append(std::string& result, const CivilTime& t) const {
  if (fixed_width_ && t.year >= 1000 && t.year <= 9999) {
    std::size_t start = result.size();
    result.append(skeleton_);
    // Taken after the append, which may move the string's storage. Each slot then overwrites its
    // zeros: 7 March 2024 turns "00.00.0000" into "07.03.2024".
    char* text = result.data() + start;
    for (const Slot& slot : slots_) {
      char* at = text + slot.offset;
      switch (slot.kind) {
        case kDay:
          WriteTwoDigits(at, t.day, '0');
          break;
        case kDaySpaced:
          WriteTwoDigits(at, t.day, ' ');
          break;
        case kMonth:
          WriteTwoDigits(at, t.month, '0');
          break;
        case kYear2:
          WriteTwoDigits(at, FloorMod(t.year, 100), '0');
          break;
        case kYear:
          WriteTwoDigits(at, t.year / 100, '0');
          WriteTwoDigits(at + 2, t.year % 100, '0');
          break;
        case kHour:
          WriteTwoDigits(at, t.hour, '0');
          break;
        case kHourSpaced:
          WriteTwoDigits(at, t.hour, ' ');
          break;
        // A 12-hour clock has no 0: hours 0 and 12 both give 12, and 13 gives 1.
        case kHour12:
          WriteTwoDigits(at, t.hour % 12 == 0 ? 12 : t.hour % 12, '0');
          break;
        case kHour12Spaced:
          WriteTwoDigits(at, t.hour % 12 == 0 ? 12 : t.hour % 12, ' ');
          break;
        case kMinute:
          WriteTwoDigits(at, t.minute, '0');
          break;
        default:  // kSecond
          WriteTwoDigits(at, t.second, '0');
          break;
      }
    }
    return;
  }
  StagedText out(result);
  for (const Piece& piece : pieces_) {
    switch (piece.kind) {
      case kLiteral:
        out.append(piece.text);
        break;
      case kDay:
        AppendTwoDigits(out, t.day, '0');
        break;
      case kDaySpaced:
        AppendTwoDigits(out, t.day, ' ');
        break;
      case kMonth:
        AppendTwoDigits(out, t.month, '0');
        break;
      case kYear2:
        AppendTwoDigits(out, FloorMod(t.year, 100), '0');
        break;
      case kYear:
        AppendNumber(out, t.year);
        break;
      case kCentury: {
        // Rounds down, so the year -50 belongs to century -1, which like 100 and above is written
        // without padding.
        int century = FloorDiv(t.year, 100);
        if (century >= 0 && century < 100) {
          AppendTwoDigits(out, century, '0');
        } else {
          AppendNumber(out, century);
        }
        break;
      }
      case kHour:
        AppendTwoDigits(out, t.hour, '0');
        break;
      case kHourSpaced:
        AppendTwoDigits(out, t.hour, ' ');
        break;
      case kHour12:
        AppendTwoDigits(out, t.hour % 12 == 0 ? 12 : t.hour % 12, '0');
        break;
      case kHour12Spaced:
        AppendTwoDigits(out, t.hour % 12 == 0 ? 12 : t.hour % 12, ' ');
        break;
      case kMinute:
        AppendTwoDigits(out, t.minute, '0');
        break;
      case kSecond:
        AppendTwoDigits(out, t.second, '0');
        break;
      case kAm: {
        // The first NUL splits the two texts; noon, hour 12, takes the PM one.
        std::size_t split = piece.text.find('\0');
        std::string_view texts = piece.text;
        out.append(t.hour < 12 ? texts.substr(0, split)
                               : texts.substr(split + 1));
        break;
      }
      default: {
        // strftime uses the locale in force now, not the one in force when the pattern was
        // compiled. It returns 0 when the result is empty or does not fit the buffer, and the
        // piece then adds nothing.
        struct tm tm;
        FillTm(t, &tm);
        char buffer[256];
        std::size_t n =
            ::strftime(buffer, sizeof buffer, piece.text.c_str(), &tm);
        out.append(buffer, n);
        break;
      }
    }
  }
}

void InitLocale() {
  ::setlocale(LC_ALL, "");
  // Comes after setlocale, because the first call fixes the patterns for the rest of the process.
  GetFormats();
}

const TimePattern& ShortDatePattern() { return GetFormats().short_date; }
const TimePattern& LongTimePattern() { return GetFormats().long_time; }
const std::string& DecimalSeparator() { return GetFormats().decimal; }

}  // namespace ferrova::platform
