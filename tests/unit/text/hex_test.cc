/*
 * Checks the value of a hexadecimal digit for all 256 bytes against its position in two digit
 * strings, with -1 for bytes found in neither.
 */
#include "text/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrova::text {
namespace {

TEST(HexDigitValueTest, EveryByte) {
  // A std::string search leaves out the terminator, so byte 0 is not found and expects -1.
  const std::string kDigits = "0123456789abcdef";
  const std::string kUpperDigits = "0123456789ABCDEF";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    int expected = -1;
    if (std::size_t at = kDigits.find(c); at != std::string::npos) {
      expected = static_cast<int>(at);
    } else if (std::size_t up = kUpperDigits.find(c); up != std::string::npos) {
      expected = static_cast<int>(up);
    }
    EXPECT_EQ(HexDigitValue(c), expected) << "byte " << byte;
  }
}

}  // namespace
}  // namespace ferrova::text
