#include "http/message.h"

namespace ferrova::http {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

std::optional<std::string> FindByName(
    const std::vector<std::pair<std::string, std::string>>& pairs,
    std::string_view name) {
  for (const auto& [key, value] : pairs) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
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
