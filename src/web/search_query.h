// The search query and the name test of the file search.
#ifndef FERROVA_WEB_SEARCH_QUERY_H_
#define FERROVA_WEB_SEARCH_QUERY_H_

#include <string>
#include <string_view>
#include <vector>

namespace ferrova::web {

// The query of an already decoded full target: the target trimmed of code
// points 0-32 at both ends, everything after its first "?q=", with runs of
// blanks collapsed to one. A target without "?q=" gives the empty query.
std::string QueryFromDecodedTarget(std::string_view decoded_target);

// The query split at every blank, empty pieces kept; never empty (the empty
// query gives one empty keyword).
std::vector<std::string> SplitKeywords(std::string_view query);

// The keywords as the name test compares them: trimmed of code points 0-32
// at both ends and upper-cased like names. Done once per search.
std::vector<std::string> PrepareKeywords(
    const std::vector<std::string>& keywords);

// True when every prepared keyword occurs in `upper_name`; an empty keyword
// never does.
bool ContainsAllPrepared(std::string_view upper_name,
                         const std::vector<std::string>& prepared);

// True when every keyword, trimmed and upper-cased, occurs in `upper_name`
// (a file name already passed through text::UpperAscii).
bool MatchesAllKeywords(std::string_view upper_name,
                        const std::vector<std::string>& keywords);

}  // namespace ferrova::web

#endif  // FERROVA_WEB_SEARCH_QUERY_H_
