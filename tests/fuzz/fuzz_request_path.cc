// Arbitrary path fields through decoding and mapping under a fixed root. A
// mapped path must stay under the root, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "web/request_path.h"

namespace {

// Built once with the platform separator, so the prefix checks below can compare it with mapped
// paths byte for byte.
const std::string& Root() {
  static const std::string root =
      std::string(1, ferrova::platform::kSeparator) + "srv" +
      ferrova::platform::kSeparator + "share";
  return root;
}

// A strict check written out here, independent of the decoder under test. It rejects stray or
// missing continuation bytes, overlong forms, surrogates and values above U+10FFFF.
bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length;
    char32_t code_point;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      code_point = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code_point = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code_point = c & 0x07;
    } else {
      return false;
    }
    // Must precede the loop, which reads up to length - 1 bytes beyond the lead byte.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    // Indexed by sequence length; entries 0 and 1 are fillers. The bytes C0 AF decode to 0x2F,
    // below the 0x80 needed for two bytes, so they are rejected as overlong.
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < kMinimum[length] || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

bool HasDotDotSegment(std::string_view path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    // Splits at both slashes whatever the platform, so "a\..\b" counts as containing "..".
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    if (path.substr(start, i - start) == "..") return true;
    start = i + 1;
  }
  return false;
}

void Check(bool condition) {
  // Aborting is what makes the fuzzer record the input as a failure.
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view field(reinterpret_cast<const char*>(data), size);
  std::string request_path = ferrova::web::DecodeRequestPath(field);
  Check(IsValidUtf8(request_path));

  std::optional<std::string> mapped =
      ferrova::web::MapToLocalPath(Root(), request_path);
  // Refusal is a valid outcome for arbitrary bytes; the checks below apply to accepted paths only.
  if (!mapped) return 0;
  Check(!HasDotDotSegment(request_path));
  Check(request_path.find('\0') == std::string::npos);
  Check(request_path.find(':') == std::string::npos);
  // A textual prefix check, which also holds LiesWithin to account further down, since the mapping
  // relies on that function itself.
  Check(mapped->compare(0, Root().size(), Root()) == 0);
  // The rest is either nothing or begins a new segment: /srv/share2 is out.
  Check(mapped->size() == Root().size() ||
        (*mapped)[Root().size()] == ferrova::platform::kSeparator);
  Check(!HasDotDotSegment(*mapped));
  Check(ferrova::web::LiesWithin(Root(), *mapped));
  // An accepted path must equal the plain join, so the text JoinUnderRoot gives for logs matches
  // what was mapped.
  Check(*mapped == ferrova::web::JoinUnderRoot(Root(), request_path));
  return 0;
}
