/*
 * Cuts request text into names and values: the path of a target, cookies, form fields and header
 * parameters. The parsers keep no state and have no failure result; malformed pieces are skipped
 * or taken as far as they go. Lists keep the order and the duplicates of the input, so choosing
 * among equal names is left to the lookup.
 */
#include "http/request_fields.h"

#include "text/ascii_case.h"
#include "text/percent_decode.h"
#include "text/trim.h"

namespace ferrova::http {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string FormDecode(std::string_view encoded) {
  return text::PercentDecode(encoded, text::DoublePercent::kKept);
}

}  // namespace

// "/a%20b?x=1" gives "/a%20b", "/?x" gives an empty string, and "ab" becomes "/ab". A single
// character such as "*" stays as it is.
std::string PathField(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  if (path == "/") return std::string();
  std::string field;
  if (path.size() > 1 && path.front() != '/') field.push_back('/');
  field.append(path);
  return field;
}

// Appends without clearing, so several Cookie headers can fill one list. The first "=" splits:
// "a=b=c" is a with the value "b=c".
void ParseCookies(std::string_view header_value, NameValues* cookies) {
  while (!header_value.empty()) {
    std::size_t end = header_value.find(';');
    std::string_view piece = header_value.substr(0, end);
    header_value = end == std::string_view::npos ? std::string_view()
                                                 : header_value.substr(end + 1);
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = text::TrimBlanks(piece.substr(0, eq));
    if (name.empty()) continue;
    cookies->emplace_back(std::string(name),
                          std::string(text::TrimBlanks(piece.substr(eq + 1))));
  }
}

// Splits before decoding, so an encoded "%26" or "%3D" ends up inside a value instead of
// separating fields. "a=1&&b" gives a with "1" and b with an empty value.
NameValues ParseUrlEncodedForm(std::string_view body) {
  NameValues fields;
  while (!body.empty()) {
    std::size_t end = body.find('&');
    std::string_view piece = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view()
                                         : body.substr(end + 1);
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      fields.emplace_back(FormDecode(piece), std::string());
    } else {
      fields.emplace_back(FormDecode(piece.substr(0, eq)),
                          FormDecode(piece.substr(eq + 1)));
    }
  }
  return fields;
}

// The first parameter of that name wins; one present without a value yields an empty string, not
// nullopt.
std::optional<std::string> HeaderValue::Param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (text::EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

// At the top of each round i stands on a ";", so stepping past it guarantees progress. In
// `form-data; name="a;b"; filename=x` the quoted ";" does not split, because the scan jumps to the
// closing quote.
HeaderValue ParseHeaderValue(std::string_view value) {
  HeaderValue result;
  std::size_t i = value.find(';');
  result.token = std::string(text::TrimBlanks(value.substr(0, i)));
  while (i != std::string_view::npos && i < value.size()) {
    ++i;  // past ";"
    while (i < value.size() && IsBlank(value[i])) ++i;
    std::size_t name_start = i;
    while (i < value.size() && value[i] != '=' && value[i] != ';') ++i;
    std::string_view name =
        text::TrimBlanks(value.substr(name_start, i - name_start));
    std::string param_value;
    if (i < value.size() && value[i] == '=') {
      ++i;
      while (i < value.size() && IsBlank(value[i])) ++i;
      if (i < value.size() && value[i] == '"') {
        // The next quote ends the value and a backslash is an ordinary byte. With no closing
        // quote, the rest of the header is the value.
        std::size_t close = value.find('"', i + 1);
        if (close == std::string_view::npos) close = value.size();
        param_value = std::string(value.substr(i + 1, close - i - 1));
        // Anything between the closing quote and the next ";" is dropped.
        i = close == value.size() ? close : close + 1;
        while (i < value.size() && value[i] != ';') ++i;
      } else {
        std::size_t start = i;
        while (i < value.size() && value[i] != ';') ++i;
        param_value =
            std::string(text::TrimBlanks(value.substr(start, i - start)));
      }
    }
    if (!name.empty())
      result.params.emplace_back(std::string(name), param_value);
    if (i >= value.size()) break;
  }
  return result;
}

}  // namespace ferrova::http
