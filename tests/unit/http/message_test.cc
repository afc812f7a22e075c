/*
 * Checks requests, responses and error pages on objects filled in by hand, so no connection is
 * needed. Lookups search the name lists of a request, while the response calls build up state that
 * is then read straight from its fields.
 */
#include "http/message.h"

#include <gtest/gtest.h>

namespace ferrova::http {
namespace {

TEST(RequestTest, CookieAndFormFieldNamesIgnoreLetterCase) {
  Request request;
  request.cookies = {{"Session", "a"}, {"session", "b"}};
  request.form_fields = {{"PassWord", "x y"}};
  EXPECT_EQ(request.Cookie("SESSION"), "a");  // first of the name wins
  EXPECT_EQ(request.Cookie("other"), std::nullopt);
  EXPECT_EQ(request.FormField("password"), "x y");
  // Names match whole: a prefix one letter short finds nothing.
  EXPECT_EQ(request.FormField("passwor"), std::nullopt);
}

// The second "S" takes over the slot of the first: the order stays S, T, and "; HttpOnly" is gone
// because the replacing call passed no attributes.
TEST(ResponseTest, SetCookieReplacesValueAndAttributesOfSameName) {
  Response response;
  response.SetCookie("S", "1", "; HttpOnly");
  response.SetCookie("T", "2");
  response.SetCookie("S", "3");
  ASSERT_EQ(response.cookies.size(), 2u);
  EXPECT_EQ(response.cookies[0].value, "3");
  EXPECT_EQ(response.cookies[0].attributes, "");
  EXPECT_EQ(response.cookies[1].name, "T");
}

TEST(ResponseTest, AddLineEndsEveryLineWithCrLf) {
  Response response;
  response.AddLine("a");
  response.AddLine("");
  EXPECT_EQ(response.body_text, "a\r\n\r\n");
}

TEST(ErrorPageTest, TitleAndHeadingAreStatusAndReason) {
  const struct {
    int status;
    const char* reason;
    const char* page;
  } kCases[] = {
      {404, "Not Found",
       "<html><head><title>404 Not Found</title></head><body><h1>404 Not "
       "Found</h1></body></html>"},
      {500, "Internal Server Error",
       "<html><head><title>500 Internal Server Error</title></head><body>"
       "<h1>500 Internal Server Error</h1></body></html>"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ErrorPage(c.status, c.reason), c.page) << c.status;
  }
}

}  // namespace
}  // namespace ferrova::http
