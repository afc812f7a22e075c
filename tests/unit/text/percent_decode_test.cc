#include "text/percent_decode.h"

#include <gtest/gtest.h>

#include <string>

#include "show_bytes.h"

namespace ferrova::text {
namespace {

using namespace std::string_literals;  // NULs inside literals

struct Case {
  std::string input;
  std::string expected;
};

// The rules both modes share: what a request path and a form field alike
// decode to.
const Case kShared[] = {
    {"", ""},
    {"/plain/path.txt", "/plain/path.txt"},
    {"/a%20b.txt", "/a b.txt"},
    {"/a+b.txt", "/a b.txt"},  // form-data rules: "+" is a blank
    {"/a%2Bb.txt", "/a+b.txt"},
    {"/a%2bb.txt", "/a+b.txt"},
    {"/%2525", "/%25"},  // decoded once only
    {"/%E6%96%87%e4%bb%b6", "/\xE6\x96\x87\xE4\xBB\xB6"},
    {"/%2E%2E/x", "/../x"},
    {"/..%5Cx", "/..\\x"},
    {"/a%00b", "/a\0b"s},
    {"/%FF", "/\xFF"},
    {"/%0D%0A", "/\r\n"},
    {"%41", "A"},  // an escape that ends the text
    // Escapes cut short or not hexadecimal stay as they stand.
    {"%", "%"},
    {"100%", "100%"},
    {"/%4", "/%4"},
    {"/%G1", "/%G1"},
    {"/%1G", "/%1G"},
    {"/%zz", "/%zz"},
    {"/% 1", "/% 1"},
    {"/%4%41", "/%4A"},
    {"/%-1x", "/%-1x"},
    {"/%+", "/% "},
};

TEST(PercentDecodeTest, SharedRulesInBothModes) {
  for (DoublePercent mode :
       {DoublePercent::kOnePercent, DoublePercent::kKept}) {
    for (const Case& c : kShared) {
      EXPECT_EQ(ShowBytes(PercentDecode(c.input, mode)), ShowBytes(c.expected))
          << "input: " << c.input << " mode: " << static_cast<int>(mode);
    }
  }
}

TEST(PercentDecodeTest, DoublePercentIsOnePercentInPaths) {
  const Case kCases[] = {
      {"/%%", "/%"},
      {"%%%", "%%"},
      {"/%%41", "/%41"},  // "%%" first, and nothing is decoded twice
      {"/%%2E%%2E/x", "/%2E%2E/x"},
      {"/a+b%2Bc%%d", "/a b+c%d"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ShowBytes(PercentDecode(c.input, DoublePercent::kOnePercent)),
              ShowBytes(c.expected))
        << "input: " << c.input;
  }
}

TEST(PercentDecodeTest, DoublePercentIsKeptInFormFields) {
  const Case kCases[] = {
      {"/%%", "/%%"},
      {"%%%", "%%%"},
      {"%%41", "%A"},  // the second "%" starts an escape of its own
      {"a%%b", "a%%b"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ShowBytes(PercentDecode(c.input, DoublePercent::kKept)),
              ShowBytes(c.expected))
        << "input: " << c.input;
  }
}

}  // namespace
}  // namespace ferrova::text
