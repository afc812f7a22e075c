// ASCII letter case: only a-z and A-Z are ever changed or matched across
// case; every other byte, UTF-8 included, is compared as it is.
#ifndef FERROVA_TEXT_ASCII_CASE_H_
#define FERROVA_TEXT_ASCII_CASE_H_

#include <string>
#include <string_view>

namespace ferrova::text {

// a-z become A-Z.
constexpr char UpperAsciiChar(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
void UpperAsciiInPlace(std::string& text);
std::string UpperAscii(std::string_view text);

// Equal once a-z and A-Z are taken as the same letters.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// `text` begins with `prefix`, letters compared as by EqualsIgnoreCase.
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

}  // namespace ferrova::text

#endif  // FERROVA_TEXT_ASCII_CASE_H_
