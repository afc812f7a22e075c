/*
 * Turns the path field of a request into a local path below a root folder. Decoding is a separate
 * first step, because the refusal test has to see the characters that percent escapes stand for.
 * Mapping then refuses, joins and compares the joined text with the root, segment by segment.
 */
#include "web/request_path.h"

#include <vector>

#include "platform/fs.h"
#include "text/path_segment.h"
#include "text/percent_decode.h"
#include "text/utf8.h"

namespace ferrova::web {
namespace {

// "/" is a separator on every platform, the platform's own one as well.
bool IsSeparator(char c) { return c == '/' || c == platform::kSeparator; }

// The segments are views into the string given to Normalise, which must outlive this value.
struct NormalisedPath {
  bool absolute = false;
  std::vector<std::string_view> segments;
};

NormalisedPath Normalise(std::string_view path) {
  NormalisedPath result;
  result.absolute = !path.empty() && IsSeparator(path.front());
  std::size_t start = 0;
  // Runs one step past the end so that the last segment is closed like the others.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i])) continue;
    std::string_view segment = path.substr(start, i - start);
    start = i + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // "/srv/share/../x" becomes srv, x. A relative path keeps a leading "..", since there is no
      // earlier segment to take away.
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

std::string DecodeRequestPath(std::string_view path_field) {
  return text::ReadUtf8(
      text::PercentDecode(path_field, text::DoublePercent::kOnePercent));
}

bool IsRefusedRequestPath(std::string_view request_path) {
  if (!request_path.empty() && request_path.front() != '/') return true;
  return text::HasRefusedSegment(request_path);
}

std::string JoinUnderRoot(std::string_view root,
                          std::string_view request_path) {
  std::string mapped(root);
  // Root "/" with "/a" gives "/a", not "//a".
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
  // Whole segments are compared, so "/srv/share2" does not lie within "/srv/share", as a plain
  // prefix test would claim.
  for (std::size_t i = 0; i < base.segments.size(); ++i) {
    if (candidate.segments[i] != base.segments[i]) return false;
  }
  return true;
}

std::optional<std::string> MapToLocalPath(std::string_view root,
                                          std::string_view request_path) {
  if (IsRefusedRequestPath(request_path)) return std::nullopt;
  std::string mapped = JoinUnderRoot(root, request_path);
  // Tests the joined result itself, independently of the segment rules applied before the join.
  if (!LiesWithin(root, mapped)) return std::nullopt;
  return mapped;
}

}  // namespace ferrova::web
