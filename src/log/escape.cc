#include "log/escape.h"

namespace ferrova::log {
namespace {

bool IsContinuation(unsigned char u) { return (u & 0xC0) == 0x80; }

// Bytes of the well-formed UTF-8 sequence that starts text[i], or 1 for a
// byte that starts none (it is then shown as it stands).
std::size_t SequenceLength(std::string_view text, std::size_t i) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  std::size_t length = lead < 0xC2   ? 1
                       : lead < 0xE0 ? 2
                       : lead < 0xF0 ? 3
                       : lead < 0xF5 ? 4
                                     : 1;
  if (length == 1 || i + length > text.size()) return 1;
  for (std::size_t k = 1; k < length; ++k) {
    if (!IsContinuation(static_cast<unsigned char>(text[i + k]))) return 1;
  }
  return length;
}

bool IsC0Control(unsigned char u) { return u < 0x20 || u == 0x7F; }

// One character (or stray byte) at text[i], escaped, and its input length.
std::size_t AppendEscapedUnit(std::string_view text, std::size_t i,
                              std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto escape_byte = [&out](unsigned char u) {
    out.push_back('%');
    out.push_back(kHex[u >> 4]);
    out.push_back(kHex[u & 0xF]);
  };
  const unsigned char u = static_cast<unsigned char>(text[i]);
  if (IsC0Control(u)) {
    escape_byte(u);
    return 1;
  }
  const std::size_t length = SequenceLength(text, i);
  const unsigned char second =
      length == 2 ? static_cast<unsigned char>(text[i + 1]) : 0;
  if (u == 0xC2 && second >= 0x80 && second <= 0x9F) {
    escape_byte(u);
    escape_byte(second);
    return 2;
  }
  out.append(text.substr(i, length));
  return length;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    i += AppendEscapedUnit(text, i, out);
  }
  return out;
}

std::string ShownRequestText(std::string_view text) {
  std::string out;
  out.reserve(text.size() < kMaxShownBytes ? text.size() : kMaxShownBytes);
  std::string unit;
  for (std::size_t i = 0; i < text.size();) {
    unit.clear();
    i += AppendEscapedUnit(text, i, unit);
    if (out.size() + unit.size() > kMaxShownBytes) {
      out.append(kCutMark);
      return out;
    }
    out.append(unit);
  }
  return out;
}

}  // namespace ferrova::log
