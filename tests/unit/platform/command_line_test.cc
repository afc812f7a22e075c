#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace ferrova::platform {
namespace {

struct Case {
  const char* line;
  std::vector<std::string> args;
};

TEST(SplitCommandLineTest, SplitsLikeTheWindowsStartUpRules) {
  const Case cases[] = {
      {R"(ferrova.exe)", {"ferrova.exe"}},
      {R"("C:\Program Files\ferrova.exe" port=8080)",
       {R"(C:\Program Files\ferrova.exe)", "port=8080"}},
      {R"(f path=D:\share\)", {"f", R"(path=D:\share\)"}},
      {R"(f path=D:\share\\)", {"f", R"(path=D:\share\\)"}},
      // Quotes around the whole argument or the value alone; a quoted value
      // may end in a backslash, which escapes nothing.
      {R"(f "path=D:\My Files\")", {"f", R"(path=D:\My Files\)"}},
      {R"(f path="D:\My Files" port=1)",
       {"f", R"(path=D:\My Files)", "port=1"}},
      // Two double quotes in a row are one literal double quote.
      {R"(f password=a""b)", {"f", R"(password=a"b)"}},
      {R"(f "password=say ""hi""")", {"f", R"(password=say "hi")"}},
      {"f \t  port=1   ", {"f", "port=1"}},
      {R"(f "")", {"f", "\""}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
  }
}

}  // namespace
}  // namespace ferrova::platform
