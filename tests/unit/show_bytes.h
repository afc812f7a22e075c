// Bytes written readably in failure messages.
#ifndef FERROVA_TESTS_UNIT_SHOW_BYTES_H_
#define FERROVA_TESTS_UNIT_SHOW_BYTES_H_

#include <string>
#include <string_view>

namespace ferrova {

// A tab becomes \x09, while bytes 0x20 to 0x7E stay.
inline std::string ShowBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte such as 0xE6 gives the indexes 14 and 6 below and not a negative one.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace ferrova

#endif  // FERROVA_TESTS_UNIT_SHOW_BYTES_H_
