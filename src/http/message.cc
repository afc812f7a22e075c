/*
 * Finds cookies and form fields in a request's name-value pairs, and builds error pages and the
 * response's cookie list. Lookups ignore letter case and return copies, while SetCookie compares
 * names exactly.
 */
#include "http/message.h"

#include "text/ascii_case.h"

namespace ferrova::http {
namespace {

// The first match wins: for the pairs a=1 and A=2, asking for "A" gives "1". A name present with
// an empty value gives an empty string, not nullopt.
std::optional<std::string> FindByName(
    const std::vector<std::pair<std::string, std::string>>& pairs,
    std::string_view name) {
  for (const auto& [key, value] : pairs) {
    if (text::EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace

std::string ErrorPage(int status, std::string_view reason) {
  const std::string title = std::to_string(status) + " " + std::string(reason);
  return "<html><head><title>" + title + "</title></head><body><h1>" + title +
         "</h1></body></html>";
}

std::optional<std::string> Request::Cookie(std::string_view name) const {
  return FindByName(cookies, name);
}

std::optional<std::string> Request::FormField(std::string_view name) const {
  return FindByName(form_fields, name);
}

void Response::SetCookie(std::string_view name, std::string_view value,
                         std::string_view attributes) {
  for (SetCookieField& cookie : cookies) {
    // Overwriting in place keeps the cookie's position in the list.
    if (cookie.name == name) {
      cookie.value = std::string(value);
      cookie.attributes = std::string(attributes);
      return;
    }
  }
  cookies.push_back(
      {std::string(name), std::string(value), std::string(attributes)});
}

}  // namespace ferrova::http
