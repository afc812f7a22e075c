#include "text/percent_decode.h"

#include "text/hex.h"

namespace ferrova::text {

std::string PercentDecode(std::string_view text, DoublePercent double_percent) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c != '%') {
      out.push_back(c);
    } else if (double_percent == DoublePercent::kOnePercent &&
               i + 1 < text.size() && text[i + 1] == '%') {
      out.push_back('%');
      ++i;
    } else if (i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
               HexDigitValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigitValue(text[i + 1]) * 16 +
                                      HexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back('%');
    }
  }
  return out;
}

}  // namespace ferrova::text
