// Arbitrary bytes as an uploaded file's name. Invariants: UTF-8 reading
// yields well-formed text, changes well-formed input not at all, and
// reading its result again changes nothing; a stored name
// is never empty and none of its segments is empty, ".", ".." or holds
// ":", NUL or a backslash, so it always names something below the target
// folder; a plain well-formed name without separators is kept as it is.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "text/utf8.h"
#include "upload/stored_name.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Well-formed UTF-8, checked the other way round from the reader: decode
// each sequence to its code point, then demand the shortest form, no
// surrogate and nothing above U+10FFFF.
bool IsWellFormed(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    int length = lead < 0x80       ? 1
                 : lead >> 5 == 6  ? 2
                 : lead >> 4 == 14 ? 3
                 : lead >> 3 == 30 ? 4
                                   : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      if (c >> 6 != 2) return false;
      code = code << 6 | (c & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kMin[length] || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using ferrova::platform::kSeparator;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string text = ferrova::text::ReadUtf8(input);
  Check(IsWellFormed(text));
  Check(ferrova::text::ReadUtf8(text) == text);
  Check(IsWellFormed(input) == (text == input));

  const std::optional<std::string> stored =
      ferrova::upload::MakeStoredName(input);
  if (stored) {
    Check(!stored->empty());
    Check(ferrova::text::ReadUtf8(*stored) == *stored);
    std::string_view rest = *stored;
    while (true) {
      std::size_t cut = rest.find(kSeparator);
      std::string_view segment = rest.substr(0, cut);
      Check(!segment.empty() && segment != "." && segment != "..");
      Check(segment.find_first_of(std::string_view(":\0/\\", 4)) ==
            std::string_view::npos);
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
  }

  const bool plain = text == input && !input.empty() && input != "." &&
                     input != ".." &&
                     input.find_first_of(std::string_view(":\0/\\", 4)) ==
                         std::string_view::npos;
  if (plain) Check(stored == std::string(input));
  return 0;
}
