#include "platform/terminal_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrova::platform {
namespace {

// Stands for a pause longer than the wait after an Esc.
constexpr int kPause = -2;

// All keys until the end of input, from bytes with pauses between them.
std::vector<int> KeysOf(const std::vector<int>& input) {
  std::size_t next = 0;
  TerminalKeyDecoder decoder([&](int wait_ms) {
    while (next < input.size() && input[next] == kPause) {
      if (wait_ms >= 0) {
        ++next;
        return -1;  // nothing came within the wait
      }
      ++next;  // a blocking read sits the pause out
    }
    return next < input.size() ? input[next++] : -1;
  });
  std::vector<int> keys;
  for (int i = 0; i < 64; ++i) {
    int key = decoder.ReadKey();
    if (key < 0) break;
    keys.push_back(key);
  }
  EXPECT_EQ(decoder.ReadKey(), -1) << "the end of input stays the end";
  return keys;
}

std::vector<int> Bytes(const std::string& text) {
  return std::vector<int>(text.begin(), text.end());
}

TEST(TerminalKeyDecoderTest, SkipsArrowAndFunctionKeysAndKeepsLoneEsc) {
  struct Case {
    const char* name;
    std::vector<int> input;
    std::vector<int> keys;
  } cases[] = {
      {"plain keys", Bytes("a\r\n\x03"), {'a', 13, 10, 3}},
      {"lone Esc at the end", {27}, {27}},
      {"Esc, pause, key", {27, kPause, 'x'}, {27, 'x'}},
      {"arrow up", Bytes("\x1b[A"), {}},
      {"arrows between keys", Bytes("a\x1b[Bb\x1b[Cc"), {'a', 'b', 'c'}},
      {"F1 as SS3", Bytes("\x1bOPz"), {'z'}},
      {"F5 with parameters", Bytes("\x1b[15~\r"), {13}},
      {"modified arrow", Bytes("\x1b[1;5Dq"), {'q'}},
      {"Alt+x is Esc then x", Bytes("\x1bx"), {27, 'x'}},
      {"Esc Esc", {27, 27, kPause}, {27, 27}},
      {"sequence cut short by a pause", {27, '[', '1', kPause, 'k'}, {'k'}},
      {"Esc then Enter", {27, kPause, 13}, {27, 13}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeysOf(c.input), c.keys) << c.name;
  }
}

}  // namespace
}  // namespace ferrova::platform
