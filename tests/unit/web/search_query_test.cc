#include "web/search_query.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "text/ascii_case.h"

namespace ferrova::web {
namespace {

using Keywords = std::vector<std::string>;

// Inputs are full targets as the path decoding leaves them: "+" is already a
// blank and %hh already a byte.
TEST(SearchQueryTest, QueryAndKeywordsFromDecodedTarget) {
  struct Case {
    std::string decoded_target;
    std::string query;
    Keywords keywords;
  };
  const Case kCases[] = {
      {"/SEARCH?q=", "", {""}},
      {"/SEARCH?q=   ", "", {""}},
      {"/SEARCH?q=abc", "abc", {"abc"}},
      // A leading blank stays and gives an empty first keyword.
      {"/SEARCH?q= abc", " abc", {"", "abc"}},
      {"/SEARCH?q=   abc", " abc", {"", "abc"}},
      {"/SEARCH?q=abc   def", "abc def", {"abc", "def"}},
      {"/SEARCH?q=abc  def    ghi", "abc def ghi", {"abc", "def", "ghi"}},
      // Trailing blanks and controls go with the trim of the whole target.
      {"/SEARCH?q=abc   ", "abc", {"abc"}},
      {"/SEARCH?q=abc \t\r\n ", "abc", {"abc"}},
      {" \t/SEARCH?q=abc", "abc", {"abc"}},
      // A tab inside is no blank: it is neither collapsed nor split at.
      {"/SEARCH?q=a\t\tb", "a\t\tb", {"a\t\tb"}},
      {"/SEARCH?q=报告 2024", "报告 2024", {"报告", "2024"}},
      {"/SEARCH/docs/2024?q=a b", "a b", {"a", "b"}},
      // No "?q=": the empty query.
      {"/SEARCH/docs", "", {""}},
      {"/SEARCH", "", {""}},
      {"/SEARCH?x=1&q=abc", "", {""}},
      {"/SEARCH?Q=abc", "", {""}},
      // Everything after the first "?q=" is the query, whatever it holds.
      {"/SEARCH?q=abc?q=def", "abc?q=def", {"abc?q=def"}},
      {"/SEARCH/x?q=y?q=z", "y?q=z", {"y?q=z"}},
      {"/SEARCH?q=a&b=c", "a&b=c", {"a&b=c"}},
      {"/SEARCH?q=?q=", "?q=", {"?q="}},
  };
  for (const Case& c : kCases) {
    std::string query = QueryFromDecodedTarget(c.decoded_target);
    EXPECT_EQ(query, c.query) << "target: " << c.decoded_target;
    EXPECT_EQ(SplitKeywords(query), c.keywords)
        << "target: " << c.decoded_target;
  }
}

TEST(SearchQueryTest, SplitKeepsEveryEmptyPiece) {
  struct Case {
    std::string query;
    Keywords keywords;
  };
  const Case kCases[] = {
      {"", {""}},        {" ", {"", ""}},          {"a ", {"a", ""}},
      {" a", {"", "a"}}, {"a  b", {"a", "", "b"}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(SplitKeywords(c.query), c.keywords)
        << "query: '" << c.query << "'";
  }
}

TEST(SearchQueryTest, MatchesAllKeywords) {
  struct Case {
    std::string name;  // as found on disk; upper-cased before the test
    Keywords keywords;
    bool matches;
  };
  const Case kCases[] = {
      {"README.md", {"Readme"}, true},
      {"readme.txt", {"Readme"}, true},
      {"read_me.txt", {"Readme"}, false},
      {"DEF-abc.txt", {"abc", "def"}, true},
      {"abc.txt", {"abc", "def"}, false},
      // Order does not matter, and one part may serve several keywords.
      {"abc.txt", {"txt", "ABC", "bc", "abc"}, true},
      {"报告2024.pdf", {"报告"}, true},
      {"报表2024.pdf", {"报告"}, false},
      // Non-ASCII letters are compared exactly.
      {"Café.txt", {"café"}, true},
      {"Café.txt", {"CAFÉ"}, false},
      {"Café.txt", {"cafe"}, false},
      {"ÀBC.txt", {"àbc"}, false},
      // Keywords are trimmed of controls and blanks before the test.
      {"abc.txt", {"\tabc\r"}, true},
      // An empty keyword, or one that trims to nothing, is never found.
      {"abc.txt", {""}, false},
      {"abc.txt", {"", "abc"}, false},
      {"abc.txt", {"abc", ""}, false},
      {"a b.txt", {" "}, false},
      {"abc.txt", {"\t"}, false},
      {"abc.txt", {"abcd"}, false},
  };
  for (const Case& c : kCases) {
    std::string keywords;
    for (const std::string& k : c.keywords) keywords += "[" + k + "]";
    EXPECT_EQ(MatchesAllKeywords(text::UpperAscii(c.name), c.keywords),
              c.matches)
        << c.name << " against " << keywords;
  }
}

}  // namespace
}  // namespace ferrova::web
