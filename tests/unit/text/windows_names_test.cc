#include "text/windows_names.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrova::text {
namespace {

TEST(IsWindowsSpecialNameTest, DevicesAndTrimmedNames) {
  const std::string kSpecial[] = {
      // The system trims trailing dots and blanks: "..." or ".. " could
      // reach the parent, "a." names "a".
      "...",
      ".. ",
      ". ",
      " ",
      "a.",
      "report.txt ",
      "docs. .",
      // Devices, in any letter case, with an extension or blanks before it.
      "CON",
      "con",
      "Nul",
      "PRN",
      "aux",
      "NUL.txt",
      "nul.tar.gz",
      "CON .log",
      "CONIN$",
      "conout$",
      "COM1",
      "com9.txt",
      "LPT0",
      "lpt3",
      "COM\xC2\xB9",
      "LPT\xC2\xB3.txt",
  };
  for (const std::string& name : kSpecial) {
    EXPECT_TRUE(IsWindowsSpecialName(name)) << name;
  }
  const std::string kOrdinary[] = {
      "",
      ".",
      "..",  // judged by the callers
      "a",
      ".profile",
      "..a",
      "a..b",
      " a",
      "CONSOLE",
      "NULL.txt",
      "xcon",
      "COM",
      "COM10",
      "LPT",
      "COMA",
      "con_1",
      "aux-notes",
      "报告.pdf",
      "COM\xC2\xB4",  // an acute accent, no superscript digit
  };
  for (const std::string& name : kOrdinary) {
    EXPECT_FALSE(IsWindowsSpecialName(name)) << name;
  }
}

}  // namespace
}  // namespace ferrova::text
