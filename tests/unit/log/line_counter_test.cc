/*
 * Feeds each text to a LineCounter in two pieces, cut at each possible place, and expects the same
 * total each time. LF, CR LF and a lone CR each end one line, and an unterminated tail counts as a
 * line.
 */
#include "log/line_counter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrova::log {
namespace {

TEST(LineCounterTest, CountsLfCrLfAndLoneCrAtAnySplit) {
  struct Case {
    std::string bytes;
    std::uint64_t lines;
  } cases[] = {
      {"", 0},         {"a", 1},          {"a\n", 1},      {"a\r\n", 1},
      {"a\r", 1},      {"a\rb", 2},       {"\r\r", 2},     {"\n\n", 2},
      {"\r\n\r\n", 2}, {"a\n\rb", 3},     {"a\r\r\n", 2},  {"a\r\nb", 2},
      {"\n", 1},       {"ab\ncd\ref", 3}, {"\r\n\n\r", 3},
  };
  for (const Case& c : cases) {
    // Splits 0 and size() make one piece empty. For "a\r\n", split 2 parts the CR from its LF, and
    // the total must still be 1.
    for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
      LineCounter counter;
      counter.Feed(std::string_view(c.bytes).substr(0, split));
      counter.Feed(std::string_view(c.bytes).substr(split));
      EXPECT_EQ(counter.Total(), c.lines)
          << testing::PrintToString(c.bytes) << " split at " << split;
    }
  }
}

}  // namespace
}  // namespace ferrova::log
