#include "text/utf8.h"

#include <bit>
#include <cstddef>

namespace ferrova::text {
namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

Utf8Sequence ReadUtf8Sequence(std::string_view bytes, std::size_t at) {
  // Smallest code point per sequence length; anything below is overlong.
  static constexpr char32_t kMinimum[] = {0,       0,        0x80,     0x800,
                                          0x10000, 0x200000, 0x4000000};
  const unsigned char lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) return {1, true};
  // The old five- and six-byte forms are read whole too, so that each
  // counts as one bad sequence.
  const std::size_t length = std::countl_one(lead);
  if (length < 2 || length > 6) return {1, false};  // continuation, FE, FF
  char32_t code_point = lead & (0x7F >> length);
  std::size_t end = at + 1;
  while (end < bytes.size() && end - at < length &&
         IsContinuation(static_cast<unsigned char>(bytes[end]))) {
    code_point = (code_point << 6) | (bytes[end] & 0x3F);
    ++end;
  }
  // A truncated sequence ends before the byte that cut it.
  const bool well_formed =
      end - at == length && length <= 4 && code_point >= kMinimum[length] &&
      code_point <= 0x10FFFF && !(code_point >= 0xD800 && code_point <= 0xDFFF);
  return {end - at, well_formed};
}

std::string ReadUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Sequence sequence = ReadUtf8Sequence(bytes, i);
    if (sequence.well_formed) {
      out.append(bytes.substr(i, sequence.length));
    } else {
      out.push_back('?');
    }
    i += sequence.length;
  }
  return out;
}

}  // namespace ferrova::text
