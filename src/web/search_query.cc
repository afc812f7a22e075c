/*
 * Extracts the query from a decoded target, splits it into keywords and tests file names against
 * them. Keywords must pass through PrepareKeywords before ContainsAllPrepared, which compares
 * bytes exactly and expects an upper-cased name.
 */
#include "web/search_query.h"

#include "text/ascii_case.h"
#include "text/trim.h"

namespace ferrova::web {

std::string QueryFromDecodedTarget(std::string_view decoded_target) {
  // Trimming comes before the search for the marker, so "?q= " ends as an empty query.
  std::string_view target = text::TrimControls(decoded_target);
  std::size_t marker = target.find("?q=");
  if (marker == std::string_view::npos) return "";
  std::string_view raw = target.substr(marker + 3);
  std::string query;
  query.reserve(raw.size());
  for (char c : raw) {
    // A single leading blank survives: "?q=  a" gives " a", which SplitKeywords turns into an
    // empty keyword and "a".
    if (c == ' ' && !query.empty() && query.back() == ' ') continue;
    query.push_back(c);
  }
  return query;
}

std::vector<std::string> SplitKeywords(std::string_view query) {
  std::vector<std::string> keywords;
  std::size_t start = 0;
  while (true) {
    std::size_t blank = query.find(' ', start);
    if (blank == std::string_view::npos) {
      keywords.emplace_back(query.substr(start));
      return keywords;
    }
    keywords.emplace_back(query.substr(start, blank - start));
    start = blank + 1;
  }
}

std::vector<std::string> PrepareKeywords(
    const std::vector<std::string>& keywords) {
  std::vector<std::string> prepared;
  prepared.reserve(keywords.size());
  for (const std::string& keyword : keywords) {
    prepared.push_back(text::UpperAscii(text::TrimControls(keyword)));
  }
  return prepared;
}

bool ContainsAllPrepared(std::string_view upper_name,
                         const std::vector<std::string>& prepared) {
  for (const std::string& keyword : prepared) {
    // The empty test is needed because find reports an empty string at position 0. One empty
    // keyword therefore makes the whole match fail.
    if (keyword.empty() || upper_name.find(keyword) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool MatchesAllKeywords(std::string_view upper_name,
                        const std::vector<std::string>& keywords) {
  return ContainsAllPrepared(upper_name, PrepareKeywords(keywords));
}

}  // namespace ferrova::web
