#include "upload/stored_name.h"

#include <cstddef>
#include <vector>

#include "platform/fs.h"
#include "platform/names.h"

namespace ferrova::upload {
namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed sequence starting at text[i], or the length of
// its maximal ill-formed prefix as a negative number (at least one byte).
int SequenceLength(std::string_view text, std::size_t i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return 1;
  int length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the 2nd byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return -1;  // C0, C1, F5..FF or a stray continuation byte
  }
  for (int k = 1; k < length; ++k) {
    if (i + k >= text.size()) return -k;
    unsigned char c = static_cast<unsigned char>(text[i + k]);
    bool ok = k == 1 ? (c >= low && c <= high) : IsContinuation(c);
    if (!ok) return -k;
  }
  return length;
}

}  // namespace

std::string ReadUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    int n = SequenceLength(text, i);
    if (n > 0) {
      out.append(text.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out.push_back('?');
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::optional<std::string> MakeStoredName(std::string_view file_name) {
  const std::string text = ReadUtf8(file_name);
  std::vector<std::string_view> kept;
  std::string_view rest = text;
  while (true) {
    std::size_t cut = rest.find_first_of("/\\");
    std::string_view segment = rest.substr(0, cut);
    if (segment == ".." ||
        segment.find_first_of(std::string_view(":\0", 2)) !=
            std::string_view::npos ||
        platform::IsSpecialName(segment)) {
      return std::nullopt;
    }
    if (!segment.empty() && segment != ".") kept.push_back(segment);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  if (kept.empty()) return std::nullopt;
  std::string joined;
  for (std::string_view segment : kept) {
    if (!joined.empty()) joined.push_back(platform::kSeparator);
    joined.append(segment);
  }
  return joined;
}

}  // namespace ferrova::upload
