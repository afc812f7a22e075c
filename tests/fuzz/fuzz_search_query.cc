// Query parsing and the name test on arbitrary decoded targets: no crash,
// and the invariants the page and the log rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/ascii_case.h"
#include "web/search_query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view target(reinterpret_cast<const char*>(data), size);
  std::string query = ferrova::web::QueryFromDecodedTarget(target);
  if (query.find("  ") != std::string::npos) std::abort();
  if (!query.empty() && static_cast<unsigned char>(query.back()) <= 0x20) {
    std::abort();
  }
  auto keywords = ferrova::web::SplitKeywords(query);
  if (keywords.empty()) std::abort();
  std::string joined;
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += keywords[i];
  }
  if (joined != query) std::abort();
  // A name made of the query itself holds every keyword, unless one is empty.
  bool any_empty = false;
  for (const auto& k : ferrova::web::PrepareKeywords(keywords)) {
    any_empty = any_empty || k.empty();
  }
  bool matches = ferrova::web::MatchesAllKeywords(
      ferrova::text::UpperAscii(query), keywords);
  if (matches == any_empty) std::abort();
  return 0;
}
