#include "text/windows_names.h"

#include <array>

#include "text/ascii_case.h"

namespace ferrova::text {
namespace {

bool IsDeviceName(std::string_view base) {
  static constexpr std::array<std::string_view, 6> kNames = {
      "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view name : kNames) {
    if (EqualsIgnoreCase(base, name)) return true;
  }
  // COM and LPT with one digit, superscript 1, 2 and 3 (UTF-8) included.
  if (base.size() < 4) return false;
  std::string_view prefix = base.substr(0, 3);
  if (!EqualsIgnoreCase(prefix, "COM") && !EqualsIgnoreCase(prefix, "LPT")) {
    return false;
  }
  std::string_view digit = base.substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

bool IsWindowsSpecialName(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") return false;
  if (segment.back() == '.' || segment.back() == ' ') return true;
  // The device test looks at the name before its first dot, blanks before
  // that dot trimmed: "nul.txt" and "CON .log" are devices too.
  std::string_view base = segment.substr(0, segment.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  return IsDeviceName(base);
}

}  // namespace ferrova::text
