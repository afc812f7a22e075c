#include "log/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrova::log {
namespace {

TEST(EscapeControlsTest, C0DelAndC1BecomePercentBytesOthersStay) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"plain /docs/报告.pdf", "plain /docs/报告.pdf"},
      {"a\r\n2024-01-01 00:00:00 forged", "a%0D%0A2024-01-01 00:00:00 forged"},
      {std::string("nul\0x", 5), "nul%00x"},
      {"\x1b[2J\x7f", "%1B[2J%7F"},
      // C1 controls in UTF-8: CSI (U+009B) clears a terminal like ESC [.
      {"\xc2\x9b"
       "2J",
       "%C2%9B2J"},
      {"\xc2\x80\xc2\x9f", "%C2%80%C2%9F"},
      // Neighbours of the C1 block are printable: U+00A0 and U+007E.
      {"\xc2\xa0~", "\xc2\xa0~"},
      // Malformed bytes are not characters; they stay as they stand.
      {"\x9b\xc2", "\x9b\xc2"},
      {"\xc2", "\xc2"},
      {"😀\xe6\x96", "😀\xe6\x96"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControls(c.text), c.expected)
        << testing::PrintToString(c.text);
  }
}

TEST(ShownRequestTextTest, CutsAtKiBOnWholeCharactersAndEscapes) {
  const std::string mark(kCutMark);
  struct Case {
    std::string what;
    std::string text;
    std::string expected;
  } cases[] = {
      {"short", "/docs/a.txt", "/docs/a.txt"},
      {"exactly the limit", std::string(1024, 'a'), std::string(1024, 'a')},
      {"one byte over", std::string(1025, 'a'), std::string(1024, 'a') + mark},
      {"60 KiB", std::string(60 * 1024, 'a'), std::string(1024, 'a') + mark},
      // "报" is 3 bytes: 1023 + 3 does not fit, so the cut comes before it.
      {"inside a character", std::string(1023, 'a') + "报b",
       std::string(1023, 'a') + mark},
      {"character ends at the limit", std::string(1021, 'a') + "报b",
       std::string(1021, 'a') + "报" + mark},
      // An escape is never split: %0A is 3 bytes.
      {"inside an escape", std::string(1022, 'a') + "\n",
       std::string(1022, 'a') + mark},
      {"escapes count as shown", std::string(400, '\n'),
       [] {
         std::string s;
         for (int i = 0; i < 341; ++i) s += "%0A";
         return s;
       }() +
           mark},
      {"C1 escape whole or not at all", std::string(1020, 'a') + "\xc2\x9b",
       std::string(1020, 'a') + mark},
      {"plain run across the limit after a character",
       "报" + std::string(1100, 'a'), "报" + std::string(1021, 'a') + mark},
      {"plain run up to the limit, then an escape",
       std::string(1024, 'a') + "\n", std::string(1024, 'a') + mark},
      {"plain runs between escapes", "a\tb\x7f" + std::string(3, 'c'),
       "a%09b%7Fccc"},
  };
  for (const Case& c : cases) {
    const std::string shown = ShownRequestText(c.text);
    EXPECT_EQ(shown, c.expected) << c.what;
    EXPECT_LE(shown.size(), kMaxShownBytes + kCutMark.size()) << c.what;
    // Appended, the bound counts from the end of what was there.
    std::string appended = "IP地址为";
    AppendShownRequestText(appended, c.text);
    EXPECT_EQ(appended, "IP地址为" + c.expected) << c.what;
  }
}

}  // namespace
}  // namespace ferrova::log
