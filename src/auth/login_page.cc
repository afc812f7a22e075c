#include "auth/login_page.h"

#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "auth/embedded_login_page.h"

namespace ferrova::auth {
namespace {

constexpr std::string_view kRefreshSnippet =
    "<head><meta http-equiv=\"Refresh\" content=\"0; URL=/\" /></head>";
constexpr std::size_t kLoginPageLines = 67;
constexpr std::size_t kErrorLineIndex = 64;  // line 65
constexpr std::string_view kPlainLine65 = "</div>";
constexpr std::string_view kErrorLine65 =
    "<p class=\"error-message\">密码错误，请重新输入！</p></div>";

// The embedded page split into lines (its own line ends dropped; each line
// is sent with CR LF). Checked once, so that an edited page file fails
// loudly instead of sending a broken form.
const std::vector<std::string_view>& PageLines() {
  static const std::vector<std::string_view> lines = [] {
    std::string_view page(reinterpret_cast<const char*>(embedded::login_page),
                          embedded::login_page_size);
    std::vector<std::string_view> result;
    while (!page.empty()) {
      std::size_t end = page.find('\n');
      std::string_view line = page.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      result.push_back(line);
      page.remove_prefix(end == std::string_view::npos ? page.size() : end + 1);
    }
    if (result.size() != kLoginPageLines ||
        result[kErrorLineIndex] != kPlainLine65) {
      throw std::logic_error("the embedded login page is malformed");
    }
    return result;
  }();
  return lines;
}

}  // namespace

void AddRefreshSnippet(http::Response& response) {
  response.AddLine(kRefreshSnippet);
}

void AddLoginPage(LoginPageKind kind, http::Response& response) {
  const std::vector<std::string_view>& lines = PageLines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    response.AddLine(i == kErrorLineIndex && kind == LoginPageKind::kWithError
                         ? kErrorLine65
                         : lines[i]);
  }
}

}  // namespace ferrova::auth
