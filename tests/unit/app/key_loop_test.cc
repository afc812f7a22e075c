/*
 * Feeds RunKeyLoop a scripted list of key codes and counts how many it takes before returning.
 */
#include "app/key_loop.h"

#include <gtest/gtest.h>

#include <vector>

namespace ferrova {
namespace {

TEST(RunKeyLoopTest, EndsAtEscOrEndOfInputAndIgnoresOtherKeys) {
  struct Case {
    std::vector<int> keys;
    std::size_t read;  // keys consumed when the loop ends
  } cases[] = {
      {{27, 'x'}, 1},
      {{'a', 3, 13, 10, 27, 'x'}, 5},
      {{'a', -1, 'x'}, 2},
      {{13, 13, 13, -1}, 4},
  };
  for (const Case& c : cases) {
    std::size_t next = 0;
    // Past the end of the list it gives -1, so the index stays in range.
    RunKeyLoop([&] { return next < c.keys.size() ? c.keys[next++] : -1; });
    EXPECT_EQ(next, c.read) << testing::PrintToString(c.keys);
  }
}

}  // namespace
}  // namespace ferrova
