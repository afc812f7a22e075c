/*
 * Pins the text that goes around a page's table rows: the head stops inside an open tbody and the
 * tail begins by closing it, so rows fit between them. Both must consist of CR LF lines and stay
 * at one address between calls.
 */
#include "pages/page_template.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrova::pages {
namespace {

// Every line ends with CR LF: no lone LF or CR anywhere, and the text ends
// with one.
void ExpectCrLfLines(std::string_view text, const char* what) {
  ASSERT_GE(text.size(), 2u) << what;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << what;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      // A failed ASSERT leaves this helper only; the calling test goes on to its next text.
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << what << " at " << i;
    }
    if (text[i] == '\r') {
      ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n')
          << what << " at " << i;
    }
  }
  EXPECT_EQ(text.find('\0'), std::string_view::npos) << what;
}

TEST(PageTemplateTest, HeadAndTailAreCrLfLines) {
  ExpectCrLfLines(PageHead(), "head");
  ExpectCrLfLines(PageTail(), "tail");
}

TEST(PageTemplateTest, HeadOpensTheTableBodyAndTailClosesIt) {
  std::string_view head = PageHead();
  std::string_view tail = PageTail();
  // rfind from position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(head.rfind("<!DOCTYPE html>\r\n<html>\r\n<head>\r\n", 0), 0u);
  EXPECT_TRUE(head.ends_with("</thead>\r\n<tbody>\r\n"));
  EXPECT_EQ(tail.rfind("</tbody>\r\n</table>\r\n</div>\r\n<script>", 0), 0u);
  EXPECT_TRUE(tail.ends_with("</script>\r\n</body>\r\n</html>\r\n"));
}

TEST(PageTemplateTest, SameBytesEveryCall) {
  // Compares addresses, not characters.
  EXPECT_EQ(PageHead().data(), PageHead().data());
  EXPECT_EQ(PageTail().data(), PageTail().data());
}

}  // namespace
}  // namespace ferrova::pages
