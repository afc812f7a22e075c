#include "log/escape.h"

#include "text/hex.h"
#include "text/utf8.h"

namespace ferrova::log {
namespace {

// Bytes of the well-formed UTF-8 sequence that starts bytes[i], or 1 for a
// byte that starts none (it is then shown as it stands).
std::size_t SequenceLength(std::string_view bytes, std::size_t i) {
  const text::Utf8Sequence sequence = text::ReadUtf8Sequence(bytes, i);
  return sequence.well_formed ? sequence.length : 1;
}

bool IsC0Control(unsigned char u) { return u < 0x20 || u == 0x7F; }

// A byte that stands for itself: not a control, not part of a sequence.
bool IsPlainAscii(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x20 && u < 0x7F;
}

// One character (or stray byte) at bytes[i], escaped, and its input length.
std::size_t AppendEscapedUnit(std::string_view bytes, std::size_t i,
                              std::string& out) {
  auto escape_byte = [&out](unsigned char u) {
    out.push_back('%');
    out.push_back(text::kUpperHexDigits[u >> 4]);
    out.push_back(text::kUpperHexDigits[u & 0xF]);
  };
  const unsigned char u = static_cast<unsigned char>(bytes[i]);
  if (IsC0Control(u)) {
    escape_byte(u);
    return 1;
  }
  const std::size_t length = SequenceLength(bytes, i);
  const unsigned char second =
      length == 2 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
  if (u == 0xC2 && second >= 0x80 && second <= 0x9F) {
    escape_byte(u);
    escape_byte(second);
    return 2;
  }
  out.append(bytes.substr(i, length));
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
  AppendShownRequestText(out, text);
  return out;
}

void AppendShownRequestText(std::string& out, std::string_view text) {
  const std::size_t limit = out.size() + kMaxShownBytes;
  std::size_t i = 0;
  while (i < text.size()) {
    // Printable ASCII, the bulk of paths and addresses, goes over in runs.
    std::size_t run = i;
    while (run < text.size() && IsPlainAscii(text[run])) ++run;
    if (run > i) {
      const std::size_t room = limit - out.size();
      if (run - i > room) {
        out.append(text.substr(i, room));
        out.append(kCutMark);
        return;
      }
      out.append(text.substr(i, run - i));
      i = run;
      continue;
    }
    const std::size_t before = out.size();
    i += AppendEscapedUnit(text, i, out);
    if (out.size() > limit) {
      out.resize(before);
      out.append(kCutMark);
      return;
    }
  }
}

}  // namespace ferrova::log
