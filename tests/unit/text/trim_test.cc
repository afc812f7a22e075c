#include "text/trim.h"

#include <gtest/gtest.h>

#include <string>

#include "show_bytes.h"

namespace ferrova::text {
namespace {

using namespace std::string_literals;  // NULs inside literals

struct Case {
  std::string input;
  std::string expected;
};

TEST(TrimBlanksTest, OnlyBlanksAndTabsAtTheEnds) {
  const Case kCases[] = {
      {"", ""},
      {" \t ", ""},
      {"  100-continue\t", "100-continue"},
      {"a b", "a b"},  // inside stays
      {"\ra\n", "\ra\n"},
      {"\x0B"
       "a",
       "\x0B"
       "a"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ShowBytes(TrimBlanks(c.input)), ShowBytes(c.expected))
        << ShowBytes(c.input);
  }
}

TEST(TrimControlsTest, BytesUpToBlankAtTheEnds) {
  const Case kCases[] = {
      {"", ""},
      {"\t\r\n\x01 ", ""},
      {"\0abc\x1F"s, "abc"},
      {" a \t b ", "a \t b"},
      {"!a!", "!a!"},  // 0x21 is kept
      {"\x7F"
       "a",
       "\x7F"
       "a"},  // DEL is above the blank
      // UTF-8 bytes are all above 0x7F: a code point is never cut.
      {" \xE6\x96\x87 ", "\xE6\x96\x87"},
      {"\xC2\xA0", "\xC2\xA0"},  // no-break space is not trimmed
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ShowBytes(TrimControls(c.input)), ShowBytes(c.expected))
        << ShowBytes(c.input);
  }
}

TEST(TrimTest, TheGivenCharactersAtTheEnds) {
  const struct {
    std::string input;
    std::string characters;
    std::string expected;
  } kCases[] = {
      {"  Start=x \r", " \t\r", "Start=x"},
      {"\r\tLast\r\r", " \t\r", "Last"},
      {"xxaxx", "x", "a"},
      {"abc", "", "abc"},
      {"", "x", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ShowBytes(Trim(c.input, c.characters)), ShowBytes(c.expected))
        << ShowBytes(c.input);
  }
}

}  // namespace
}  // namespace ferrova::text
