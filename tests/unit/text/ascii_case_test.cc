/*
 * Runs tables of inputs through the ASCII case functions and checks that only the letters A to Z
 * change or match across case, while other bytes count as they are. Each test loops over its own
 * table and shares no state with the others. The failure messages print the inputs, which tells
 * the rows apart.
 */
#include "text/ascii_case.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrova::text {
namespace {

TEST(UpperAsciiTest, ChangesOnlyLettersAToZ) {
  const struct {
    std::string in;
    std::string out;
  } kCases[] = {
      {"", ""},
      {"readme-1.txt", "README-1.TXT"},
      {"café_Ärger_报告", "CAFé_ÄRGER_报告"},
      // The bytes around the letter ranges stay: ` { @ [.
      {"`az{@AZ[", "`AZ{@AZ["},
      {std::string("a\0b", 3), std::string("A\0B", 3)},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(UpperAscii(c.in), c.out) << c.in;
    // The table is const, so the in-place form works on a copy; it must give the same bytes as the
    // returning form.
    std::string in_place = c.in;
    UpperAsciiInPlace(in_place);
    EXPECT_EQ(in_place, c.out) << c.in;
  }
}

TEST(EqualsIgnoreCaseTest, OnlyAsciiLettersMatchAcrossCase) {
  const struct {
    std::string a;
    std::string b;
    bool equal;
  } kCases[] = {
      {"", "", true},
      {"Content-Type", "content-type", true},
      {"MULTIPART/Form-Data", "multipart/form-data", true},
      {"/authorization", "/Authorization", true},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"a", "b", false},
      // Neighbours of the letters that differ by 0x20 like a letter pair.
      {"@", "`", false},
      {"[", "{", false},
      {"]", "}", false},
      {"^", "~", false},
      // Non-ASCII letters are compared as bytes.
      {"é", "É", false},
      {"ärger", "äRGER", true},
      {std::string("a\0", 2), std::string("A\0", 2), true},
      {std::string("a\0", 2), std::string("a ", 2), false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    // Asked again with the sides swapped, as the result must not depend on which text comes first.
    EXPECT_EQ(EqualsIgnoreCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

// A text shorter than the prefix does not match ("Erro" against "ERROR"), and an empty prefix
// matches even an empty text.
TEST(StartsWithIgnoreCaseTest, ComparesOnlyThePrefixLength) {
  const struct {
    std::string text;
    std::string prefix;
    bool starts;
  } kCases[] = {
      {"Error: refused", "ERROR", true},
      {"error", "ERROR", true},
      {"ERRORS", "ERROR", true},
      {"Erro", "ERROR", false},
      {" Error", "ERROR", false},
      {"", "", true},
      {"x", "", true},
      {"", "x", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(StartsWithIgnoreCase(c.text, c.prefix), c.starts)
        << c.text << " / " << c.prefix;
  }
}

}  // namespace
}  // namespace ferrova::text
