#include "web/request_path.h"

#include <bit>
#include <vector>

#include "platform/fs.h"
#include "platform/names.h"

namespace ferrova::web {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// "/" is a separator on every platform, the platform's own one as well.
bool IsSeparator(char c) { return c == '/' || c == platform::kSeparator; }

struct NormalisedPath {
  bool absolute = false;
  std::vector<std::string_view> segments;
};

NormalisedPath Normalise(std::string_view path) {
  NormalisedPath result;
  result.absolute = !path.empty() && IsSeparator(path.front());
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i])) continue;
    std::string_view segment = path.substr(start, i - start);
    start = i + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!result.segments.empty() && result.segments.back() != "..") {
        result.segments.pop_back();
      } else if (!result.absolute) {
        result.segments.push_back(segment);
      }  // "/.." is "/"
      continue;
    }
    result.segments.push_back(segment);
  }
  return result;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c != '%') {
      out.push_back(c);
    } else if (i + 1 < text.size() && text[i + 1] == '%') {
      out.push_back('%');
      ++i;
    } else if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 +
                                      HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back('%');  // cut short or not hex: kept, the rest read on
    }
  }
  return out;
}

std::string ReadUtf8(std::string_view bytes) {
  // Smallest code point per sequence length; anything below is overlong.
  static constexpr char32_t kMinimum[] = {0,       0,        0x80,     0x800,
                                          0x10000, 0x200000, 0x4000000};
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // The lead byte's leading one bits give the length. The old five- and
    // six-byte forms are read whole too, so that each counts as one bad
    // sequence.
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
    bool whole = end - i == length;
    bool valid = whole && length <= 4 && code_point >= kMinimum[length] &&
                 code_point <= 0x10FFFF &&
                 !(code_point >= 0xD800 && code_point <= 0xDFFF);
    if (valid) {
      out.append(bytes.substr(i, length));
    } else {
      out.push_back('?');  // a truncated one ends before the byte that cut it
    }
    i = end;
  }
  return out;
}

std::string DecodeRequestPath(std::string_view path_field) {
  return ReadUtf8(PercentDecode(path_field));
}

bool IsRefusedRequestPath(std::string_view request_path) {
  if (request_path.find('\0') != std::string_view::npos ||
      request_path.find(':') != std::string_view::npos) {
    return true;
  }
  if (!request_path.empty() && request_path.front() != '/') return true;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= request_path.size(); ++i) {
    if (i < request_path.size() && request_path[i] != '/' &&
        request_path[i] != '\\') {
      continue;
    }
    std::string_view segment = request_path.substr(start, i - start);
    if (segment == ".." || platform::IsSpecialName(segment)) return true;
    start = i + 1;
  }
  return false;
}

std::string JoinUnderRoot(std::string_view root,
                          std::string_view request_path) {
  std::string mapped(root);
  if (!mapped.empty() && IsSeparator(mapped.back()) && !request_path.empty() &&
      request_path.front() == '/') {
    request_path.remove_prefix(1);
  }
  mapped.reserve(mapped.size() + request_path.size());
  for (char c : request_path) {
    mapped.push_back(c == '/' ? platform::kSeparator : c);
  }
  return mapped;
}

bool LiesWithin(std::string_view root, std::string_view path) {
  NormalisedPath base = Normalise(root);
  NormalisedPath candidate = Normalise(path);
  if (base.absolute != candidate.absolute ||
      candidate.segments.size() < base.segments.size()) {
    return false;
  }
  for (std::size_t i = 0; i < base.segments.size(); ++i) {
    if (candidate.segments[i] != base.segments[i]) return false;
  }
  return true;
}

std::optional<std::string> MapToLocalPath(std::string_view root,
                                          std::string_view request_path) {
  if (IsRefusedRequestPath(request_path)) return std::nullopt;
  std::string mapped = JoinUnderRoot(root, request_path);
  if (!LiesWithin(root, mapped)) return std::nullopt;
  return mapped;
}

}  // namespace ferrova::web
