// Pure parsers for the parts of a request the handlers see: the path field,
// cookies, URL-encoded forms and header parameters. No I/O.
#ifndef FERROVA_HTTP_REQUEST_FIELDS_H_
#define FERROVA_HTTP_REQUEST_FIELDS_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrova::http {

using NameValues = std::vector<std::pair<std::string, std::string>>;

// The target up to its first "?", still percent-encoded; "/" becomes empty
// and a path longer than one character without a leading "/" gets one.
std::string PathField(std::string_view target);

// Adds the cookies of one Cookie header value ("a=b; c=d") in their order.
// Entries without "=" are skipped; values are kept as sent.
void ParseCookies(std::string_view header_value, NameValues* cookies);

// Fields of an application/x-www-form-urlencoded body, names and values
// percent-decoded with "+" as a blank and "%%" kept as it is; empty pieces
// between "&" are skipped.
NameValues ParseUrlEncodedForm(std::string_view body);

// For header values of the form `token; name=value; name="value"`: the part
// before the first ";" (trimmed), and the parameters. Quoted values are the
// bytes between the quotes as sent; names are kept as sent.
struct HeaderValue {
  std::string token;
  NameValues params;
  // Parameter by name, compared without regard to ASCII letter case.
  std::optional<std::string> Param(std::string_view name) const;
};
HeaderValue ParseHeaderValue(std::string_view value);

}  // namespace ferrova::http

#endif  // FERROVA_HTTP_REQUEST_FIELDS_H_
