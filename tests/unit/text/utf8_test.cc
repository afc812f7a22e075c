#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "show_bytes.h"

namespace ferrova::text {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

TEST(ReadUtf8Test, KeepsWellFormedAndReplacesEachBadSequenceOnce) {
  const Case kCases[] = {
      {"", ""},
      {"ascii", "ascii"},
      {"\x7F", "\x7F"},
      {"\xC2\x80", "\xC2\x80"},          // U+0080, smallest 2-byte
      {"\xDF\xBF", "\xDF\xBF"},          // U+07FF
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},  // U+0800
      {"\xE6\x96\x87\xE4\xBB\xB6", "文件"},
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},          // U+D7FF, before surrogates
      {"\xEE\x80\x80", "\xEE\x80\x80"},          // U+E000, after them
      {"\xEF\xBF\xBF", "\xEF\xBF\xBF"},          // U+FFFF
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},  // U+10000
      {"\xF0\x9F\x98\x80", "😀"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF, the last one
      // Overlong forms.
      {"\xC0\x80", "?"},  // NUL in two bytes
      {"\xC0\xAE", "?"},  // "." in two bytes
      {"/\xC0\xAE\xC0\xAE/", "/\?\?/"},
      {"\xC1\xBF", "?"},
      {"\xE0\x80\xAE", "?"},
      {"\xE0\x80\xAF", "?"},  // "/" in three bytes
      {"\xE0\x9F\xBF", "?"},
      {"\xF0\x80\x80\xAE", "?"},
      {"\xF0\x8F\xBF\xBF", "?"},
      // Encoded surrogates.
      {"\xED\xA0\x80", "?"},
      {"\xED\xBF\xBF", "?"},
      {"\xED\xA0\xBD\xED\xB8\x80", "??"},  // a surrogate pair, CESU style
      // Beyond U+10FFFF, and the old five- and six-byte forms.
      {"\xF4\x90\x80\x80", "?"},
      {"\xF7\xBF\xBF\xBF", "?"},
      {"\xF8\x88\x80\x80\x80", "?"},
      {"\xFD\xBF\xBF\xBF\xBF\xBF", "?"},
      // Bytes that never begin a sequence.
      {"\xFF", "?"},
      {"\xFE\xFF", "??"},
      {"\x80", "?"},
      {"\xBF\xBF", "??"},
      {"a\xBF\x80z", "a??z"},
      // Truncated: one "?" for the part read, the cutting byte read anew.
      {"\xC3", "?"},
      {"\xC3x", "?x"},
      {"\xC3\x41", "?A"},
      {"\xE6\x96", "?"},
      {"\xE6\x96/", "?/"},
      {"\xF0\x9F\x98", "?"},
      {"\xF5\x80", "?"},  // no such code point, and cut short
      {"\xE6\xE6\x96\x87", "?\xE6\x96\x87"},
      {"\xF0\x9F\x98\xE6\x96\x87", "?文"},
  };
  for (const Case& c : kCases) {
    const std::string read = ReadUtf8(c.input);
    EXPECT_EQ(ShowBytes(read), ShowBytes(c.expected))
        << "input: " << ShowBytes(c.input);
    EXPECT_EQ(ReadUtf8(read), read) << "input: " << ShowBytes(c.input);
  }
}

TEST(ReadUtf8SequenceTest, SpanAndVerdictOfTheSequenceAtAPlace) {
  const struct {
    std::string bytes;
    std::size_t at;
    std::size_t length;
    bool well_formed;
  } kCases[] = {
      {"a", 0, 1, true},
      {"\xC2\x85x", 0, 2, true},  // a C1 control is well-formed UTF-8
      {"x\xE6\x96\x87", 1, 3, true},
      {"\xF0\x9F\x98\x80", 0, 4, true},
      {"\xF0\x9F\x98\x80", 1, 1, false},  // inside a sequence
      {"\xED\xA0\x80", 0, 3, false},      // the whole surrogate
      {"\xC0\xAF", 0, 2, false},          // the whole overlong form
      {"\xE6\x96/", 0, 2, false},         // cut short before the "/"
      {"\xE6", 0, 1, false},
      {"\xFF\x80", 0, 1, false},
      {"\xFD\xBF\xBF\xBF\xBF\xBF", 0, 6, false},
  };
  for (const auto& c : kCases) {
    const Utf8Sequence sequence = ReadUtf8Sequence(c.bytes, c.at);
    EXPECT_EQ(sequence.length, c.length)
        << ShowBytes(c.bytes) << " at " << c.at;
    EXPECT_EQ(sequence.well_formed, c.well_formed)
        << ShowBytes(c.bytes) << " at " << c.at;
  }
}

}  // namespace
}  // namespace ferrova::text
