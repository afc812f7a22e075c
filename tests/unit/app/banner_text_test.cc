/*
 * Checks the access address built from a host and a port, then the thirteen banner lines that take
 * such an address as their last argument. Whole strings are compared, so each blank and
 * punctuation mark counts.
 */
#include "app/banner_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ferrova {
namespace {

// Ports 8 and 0 show that nothing but the exact number 80 drops the suffix. The address holds two
// backslashes after "http:", which the literals write as four.
TEST(AccessAddressTest, PortIsLeftOutOnlyFor80) {
  struct Case {
    const char* local_address;
    std::int32_t port;
    const char* expected;
  } cases[] = {
      {"192.168.1.20", 80, "http:\\\\192.168.1.20"},
      {"192.168.1.20", 8080, "http:\\\\192.168.1.20:8080"},
      {"127.0.0.1", 8, "http:\\\\127.0.0.1:8"},
      {"127.0.0.1", 0, "http:\\\\127.0.0.1:0"},
      // Out-of-range ports are shown as the configuration holds them.
      {"10.0.0.1", -1, "http:\\\\10.0.0.1:-1"},
      {"10.0.0.1", 65616, "http:\\\\10.0.0.1:65616"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AccessAddress(c.local_address, c.port), c.expected)
        << c.local_address << " port " << c.port;
  }
}

TEST(BannerLinesTest, ThirteenLinesByteForByte) {
  const std::string rule(41, '*');
  // The host is joined to the text by literal concatenation, so FERROVA_MAKER_HOST must expand to
  // a string literal.
  const std::string maker = "         http://" FERROVA_MAKER_HOST;
  struct Case {
    std::int32_t port;
    // Counted from one, so index 7 of the result; no other line depends on the port.
    const char* line8;
  } cases[] = {
      {8080,
       "- \xE8\xAE\xBF\xE9\x97\xAE\xE5\x9C\xB0\xE5\x9D\x80:  "
       "http:\\\\192.168.1.20:8080"},
      {80,
       "- \xE8\xAE\xBF\xE9\x97\xAE\xE5\x9C\xB0\xE5\x9D\x80:  "
       "http:\\\\192.168.1.20"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> expected = {
        rule,
        "       Ferrova - Quorvale出品",
        maker,
        rule,
        "",
        "- 根目录:    /srv/共享 文件",
        "- 日志文件:  /opt/ferrova/log.txt",
        c.line8,
        "",
        "",
        "(相同局域网内浏览器输入以上地址访问)。",
        "",
        "点击回车键检查版本更新。",
    };
    EXPECT_EQ(BannerLines("/srv/共享 文件", "/opt/ferrova/log.txt",
                          AccessAddress("192.168.1.20", c.port)),
              expected)
        << "port " << c.port;
  }
}

TEST(BannerLinesTest, FixedPunctuationIsExact) {
  const std::vector<std::string> lines = BannerLines("/r", "/l", "a");
  // Stops here on a shorter result, since the fixed indexes below would read past its end.
  ASSERT_EQ(lines.size(), 13u);
  // Ideographic full stop (U+3002) after ASCII parentheses.
  EXPECT_EQ(lines[10].substr(0, 1), "(");
  // The full stop takes three bytes in UTF-8, which makes four with the parenthesis.
  EXPECT_EQ(lines[10].substr(lines[10].size() - 4), ")\xE3\x80\x82");
  // Labels use an ASCII colon and pad to the same value column (4 and 2
  // blanks after the colon).
  EXPECT_EQ(lines[5], "- \xE6\xA0\xB9\xE7\x9B\xAE\xE5\xBD\x95:    /r");
  // This label has four wide characters and the one before it three. At two columns each, both
  // values start after 13 columns: 2+8+1+2 and 2+6+1+4.
  EXPECT_EQ(lines[6],
            "- \xE6\x97\xA5\xE5\xBF\x97\xE6\x96\x87\xE4\xBB\xB6:  /l");
  EXPECT_EQ(lines[2].find_first_not_of(' '), 9u);
  EXPECT_EQ(lines[1].find_first_not_of(' '), 7u);
}

}  // namespace
}  // namespace ferrova
