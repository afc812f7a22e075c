/*
 * Runs raw text through the parsers for request targets, cookies, URL-encoded forms and header
 * values, and compares the results, with empty and incomplete input among the cases. Table rows do
 * not depend on each other, and the input printed on a failure names the row.
 */
#include "http/request_fields.h"

#include <gtest/gtest.h>

namespace ferrova::http {
namespace {

// The query is cut at the first "?", and a lone "/" becomes the empty path. "docs" gains a leading
// slash; "*" does not.
TEST(PathFieldTest, Table) {
  struct Case {
    const char* target;
    const char* path;
  } cases[] = {
      {"/", ""},
      {"/?q=1", ""},
      {"/docs?x=1", "/docs"},
      {"/a%20b.txt", "/a%20b.txt"},  // stays encoded
      {"/a?b?c", "/a"},
      {"docs", "/docs"},
      {"*", "*"},
      {"?x", ""},
      {"//", "//"},
      {"/Authorization?next=/", "/Authorization"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathField(c.target), c.path) << c.target;
  }
}

TEST(ParseCookiesTest, Table) {
  struct Case {
    const char* header;
    NameValues expected;
  } cases[] = {
      {"a=b; c=d", {{"a", "b"}, {"c", "d"}}},
      {"a=b;c=d", {{"a", "b"}, {"c", "d"}}},
      {"  s = x=y ;", {{"s", "x=y"}}},
      {"novalue; k=", {{"k", ""}}},
      {"=v; ;", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    NameValues got;
    ParseCookies(c.header, &got);
    EXPECT_EQ(got, c.expected) << c.header;
  }
}

// Splitting comes before decoding, so %26 gives an "&" inside the value. Unlike in the cookie
// table, a name without "=" is kept, with an empty value.
TEST(ParseUrlEncodedFormTest, Table) {
  struct Case {
    const char* body;
    NameValues expected;
  } cases[] = {
      {"password=a+b%26c&x=1", {{"password", "a b&c"}, {"x", "1"}}},
      {"&&a=&b", {{"a", ""}, {"b", ""}}},
      {"k=v=w", {{"k", "v=w"}}},
      {"na%6De=%E4%B8%AD", {{"name", "\xe4\xb8\xad"}}},
      // "%%" stays two percent signs here, unlike in request paths.
      {"password=100%%25", {{"password", "100%%"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseUrlEncodedForm(c.body), c.expected) << c.body;
  }
}

TEST(ParseHeaderValueTest, QuotedAndBareParameters) {
  HeaderValue v = ParseHeaderValue(
      " form-data; name=\"file\"; filename=\"a;b \\x.txt\" ;X=y ");
  EXPECT_EQ(v.token, "form-data");
  EXPECT_EQ(v.Param("NAME"), "file");
  EXPECT_EQ(v.Param("filename"), "a;b \\x.txt");  // bytes as sent
  EXPECT_EQ(v.Param("x"), "y");
  EXPECT_EQ(v.Param("missing"), std::nullopt);

  // An empty value is found as "", unlike a missing parameter, and a quote that is never closed
  // runs to the end of the text.
  HeaderValue empty_name = ParseHeaderValue("form-data; filename=\"\"");
  EXPECT_EQ(empty_name.Param("filename"), "");
  HeaderValue unterminated = ParseHeaderValue("form-data; filename=\"ab");
  EXPECT_EQ(unterminated.Param("filename"), "ab");
}

}  // namespace
}  // namespace ferrova::http
