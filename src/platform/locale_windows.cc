/*
 * Formats dates and times by handing the locale's own picture strings to the Windows formatters.
 * Formats reads the user's pictures and puts a D or T in front, Compile turns that letter into the
 * piece's kind, and Append picks the date or the time formatter by it. Pictures are stored narrow
 * and widened again each time they are used.
 */
#include <locale.h>
#include <windows.h>

#include "platform/locale.h"
#include "platform/win_text.h"

namespace ferrova::platform {
namespace {

// The pattern's first character tells which formatter takes the picture.
enum Kind { kDate = 1, kTime = 2 };

std::wstring LocaleText(LCTYPE what, const wchar_t* fallback) {
  wchar_t buffer[128];
  int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, what, buffer, 128);
  // The count includes the closing NUL: 0 is a failure and 1 an empty text, and both take the
  // fallback.
  if (n <= 1) return fallback;
  return std::wstring(buffer, static_cast<std::size_t>(n - 1));
}

struct Formats {
  Formats()
      : short_date("D" + Narrow(LocaleText(LOCALE_SSHORTDATE, L"M/d/yyyy"))),
        long_time("T" + Narrow(LocaleText(LOCALE_STIMEFORMAT, L"H:mm:ss"))),
        decimal(Narrow(LocaleText(LOCALE_SDECIMAL, L"."))) {}
  TimePattern short_date;
  TimePattern long_time;
  std::string decimal;
};

const Formats& GetFormats() {
  static const Formats formats;
  return formats;
}

}  // namespace

TimePattern::TimePattern(std::string_view pattern) { Compile(pattern, 0); }

void TimePattern::AddLiteral(std::string_view text) {
  pieces_.push_back(Piece{0, std::string(text)});
}

// An empty pattern leaves no piece, so Append writes nothing. Otherwise the first character is
// dropped whatever it is, and only 'T' selects the time formatter.
void TimePattern::Compile(std::string_view pattern, int) {
  if (pattern.empty()) return;
  // The locale's picture ("M/d/yyyy", "HH:mm:ss") is handed to the system's
  // own formatter, which knows every element of that syntax.
  pieces_.push_back(
      Piece{pattern[0] == 'T' ? kTime : kDate, std::string(pattern.substr(1))});
}

void TimePattern::Append(std::string& out, const CivilTime& t) const {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.year);
  st.wMonth = static_cast<WORD>(t.month);
  st.wDay = static_cast<WORD>(t.day);
  st.wHour = static_cast<WORD>(t.hour);
  st.wMinute = static_cast<WORD>(t.minute);
  st.wSecond = static_cast<WORD>(t.second);
  for (const Piece& piece : pieces_) {
    if (piece.kind == 0) {
      out.append(piece.text);
      continue;
    }
    std::wstring picture = Widen(piece.text);
    wchar_t buffer[128];
    int n = piece.kind == kTime
                ? ::GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &st,
                                    picture.c_str(), buffer, 128)
                : ::GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &st,
                                    picture.c_str(), buffer, 128, nullptr);
    // Here too 0 is a failure and 1 only the NUL; either adds nothing.
    if (n > 1) {
      out.append(
          Narrow(std::wstring_view(buffer, static_cast<std::size_t>(n - 1))));
    }
  }
}

void InitLocale() {
  ::setlocale(LC_ALL, "");
  // The pictures come from the user's Windows settings, not from the C locale set above.
  GetFormats();
}

const TimePattern& ShortDatePattern() { return GetFormats().short_date; }
const TimePattern& LongTimePattern() { return GetFormats().long_time; }
const std::string& DecimalSeparator() { return GetFormats().decimal; }

}  // namespace ferrova::platform
