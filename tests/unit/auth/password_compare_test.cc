/*
 * Feeds pairs of typed and stored passwords to PasswordMatches and expects true just for pairs
 * with the same length and the same bytes.
 */
#include "auth/password_compare.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrova::auth {
namespace {

TEST(PasswordMatchesTest, ByteForByteEquality) {
  // Rows with a zero byte give their length explicitly. Built from the bare literal, a std::string
  // stops at the zero, so "a\0c" and "a\0b" would both become "a" and compare equal.
  const struct {
    std::string typed;
    std::string password;
    bool matches;
  } cases[] = {
      {"secret", "secret", true},
      {"密码", "密码", true},
      {std::string("a\0b", 3), std::string("a\0b", 3), true},
      {"", "", true},
      {"secre", "secret", false},         // prefix
      {"secretsecret", "secret", false},  // the password repeated
      {"secrets", "secret", false},       // longer
      {"Secret", "secret", false},        // letter case
      {"SECRET", "secret", false},
      {"secret ", "secret", false},  // trailing blank
      {" secret", "secret", false},
      {"secret\r\n", "secret", false},
      {"", "secret", false},
      {"secret", "", false},
      {std::string("a\0c", 3), std::string("a\0b", 3), false},
      {std::string("a", 1), std::string("a\0", 2), false},
      {"secreT", "secret", false},  // last byte only
      {"xecret", "secret", false},  // first byte only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PasswordMatches(c.typed, c.password), c.matches)
        << '"' << c.typed << "\" vs \"" << c.password << '"';
  }
}

}  // namespace
}  // namespace ferrova::auth
