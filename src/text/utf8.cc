#include "text/utf8.h"

#include <bit>
#include <cstddef>

namespace ferrova::text {
namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string ReadUtf8(std::string_view bytes) {
  // Smallest code point per sequence length; anything below is overlong.
  static constexpr char32_t kMinimum[] = {0,       0,        0x80,     0x800,
                                          0x10000, 0x200000, 0x4000000};
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // The old five- and six-byte forms are read whole too, so that each
    // counts as one bad sequence.
    const std::size_t length = std::countl_one(lead);
    if (length < 2 || length > 6) {  // a continuation byte, 0xFE, 0xFF
      out.push_back('?');
      ++i;
      continue;
    }
    char32_t code_point = lead & (0x7F >> length);
    std::size_t end = i + 1;
    while (end < bytes.size() && end - i < length &&
           IsContinuation(static_cast<unsigned char>(bytes[end]))) {
      code_point = (code_point << 6) | (bytes[end] & 0x3F);
      ++end;
    }
    const bool valid = end - i == length && length <= 4 &&
                       code_point >= kMinimum[length] &&
                       code_point <= 0x10FFFF &&
                       !(code_point >= 0xD800 && code_point <= 0xDFFF);
    if (valid) {
      out.append(bytes.substr(i, length));
    } else {
      out.push_back('?');
    }
    i = end;
  }
  return out;
}

}  // namespace ferrova::text
