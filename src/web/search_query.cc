#include "web/search_query.h"

namespace ferrova::web {
namespace {

bool AtOrBelowBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// UTF-8 lead and continuation bytes are all above 0x7F, so trimming bytes
// trims exactly the code points 0-32.
std::string_view TrimControls(std::string_view text) {
  while (!text.empty() && AtOrBelowBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && AtOrBelowBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string QueryFromDecodedTarget(std::string_view decoded_target) {
  std::string_view target = TrimControls(decoded_target);
  std::size_t marker = target.find("?q=");
  if (marker == std::string_view::npos) return "";
  std::string_view raw = target.substr(marker + 3);
  std::string query;
  query.reserve(raw.size());
  for (char c : raw) {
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

void UpperAsciiInPlace(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  UpperAsciiInPlace(upper);
  return upper;
}

std::vector<std::string> PrepareKeywords(
    const std::vector<std::string>& keywords) {
  std::vector<std::string> prepared;
  prepared.reserve(keywords.size());
  for (const std::string& keyword : keywords) {
    prepared.push_back(UpperAscii(TrimControls(keyword)));
  }
  return prepared;
}

bool ContainsAllPrepared(std::string_view upper_name,
                         const std::vector<std::string>& prepared) {
  for (const std::string& keyword : prepared) {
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
