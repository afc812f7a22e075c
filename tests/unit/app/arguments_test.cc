/*
 * Gives ParseArguments lists of name=value strings and compares the resulting configuration or
 * failure text, then checks two path helpers on literal strings. A port can end in three ways:
 * accepted, refused as no 32-bit integer, or refused as an integer outside 1 to 65535, and each
 * refusal has its own message. The tests share no state, so their order does not matter.
 */
#include "app/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrova {
namespace {

// An empty list gives the defaults: folder ".", no password and port 80. Names match in exact
// lower case from the start of the argument, the value runs from the first "=" to the end, and a
// later argument replaces an earlier one.
TEST(ParseArgumentsTest, SettlesRootPasswordAndPort) {
  struct Case {
    std::vector<std::string> arguments;
    std::string root;
    std::string password;
    std::int32_t port;
  } cases[] = {
      {{}, ".", "", 80},
      {{"path=/srv/share", "password=secret", "port=8080"},
       "/srv/share",
       "secret",
       8080},
      {{"path=/srv/My Files/"}, "/srv/My Files/", "", 80},
      {{"path=D:\\share\\"}, "D:\\share\\", "", 80},
      {{"path="}, "", "", 80},
      {{"PATH=/srv", "xpath=/srv", "Port=1", "passWord=x"}, ".", "", 80},
      {{"port=8080", "port=9090"}, ".", "", 9090},
      {{"path=/a", "path=/b"}, "/b", "", 80},
      {{"password=secret", "password="}, ".", "", 80},
      {{"password=a=b c"}, ".", "a=b c", 80},
      {{"path=path=x"}, "path=x", "", 80},
      {{"port=+5"}, ".", "", 5},
      {{"port=0080"}, ".", "", 80},
      {{"port=1"}, ".", "", 1},
      {{"port=65535"}, ".", "", 65535},
      {{"", "junk", "port"}, ".", "", 80},
  };
  for (const Case& c : cases) {
    std::string shown = testing::PrintToString(c.arguments);
    ParsedArguments parsed = ParseArguments(c.arguments);
    ASSERT_TRUE(parsed.ok()) << shown << ": " << parsed.failure;
    EXPECT_EQ(parsed.config.root_folder, c.root) << shown;
    EXPECT_EQ(parsed.config.password, c.password) << shown;
    EXPECT_EQ(parsed.config.port, c.port) << shown;
  }
}

// 2147483648 and -2147483649 lie one step beyond the signed 32-bit range, so they count as no
// integer; the values just inside it get the range message in the next test.
TEST(ParseArgumentsTest, RefusesPortThatIsNoSigned32BitWholeNumber) {
  const char* values[] = {"abc",
                          "",
                          "2147483648",
                          "-2147483649",
                          "8080x",
                          " 80",
                          "80 ",
                          "+",
                          "-",
                          "+-5",
                          "0x50",
                          "8.0",
                          "99999999999999999999"};
  for (const char* value : values) {
    ParsedArguments parsed =
        ParseArguments({"path=/srv", std::string("port=") + value});
    EXPECT_EQ(parsed.failure,
              std::string("\"") + value + "\" is an invalid integer")
        << value;
  }
}

// Whole numbers the server could not listen on: once they were cut to their
// low 16 bits (0 a random port) and the banner showed a wrong address.
TEST(ParseArgumentsTest, RefusesWholeNumberOutsidePortRange) {
  // "-0", "+0" and "00000" all read as zero. Cut to 16 bits, 87636 would have become 22100, a port
  // that looks valid.
  const char* values[] = {"0",     "-0",         "+0",    "-1",
                          "65536", "70000",      "87636", "2147483647",
                          "00000", "-2147483648"};
  for (const char* value : values) {
    ParsedArguments parsed = ParseArguments({std::string("port=") + value});
    EXPECT_EQ(parsed.failure,
              std::string("\"") + value + "\" is not a port number (1-65535)")
        << value;
  }
}

// With good values the last port wins, but the first bad one settles the failure.
TEST(ParseArgumentsTest, BadPortStopsEvenWhenALaterOneIsGood) {
  ParsedArguments parsed = ParseArguments({"port=x", "port=80"});
  EXPECT_EQ(parsed.failure, "\"x\" is an invalid integer");
  parsed = ParseArguments({"port=0", "port=80"});
  EXPECT_EQ(parsed.failure, "\"0\" is not a port number (1-65535)");
}

// The comparison with "." and "" comes out right only after one "/" is removed, so ".//" ends as
// "./" and is not replaced. A lone "/" stays, as removing it would leave "", which stands for the
// current folder.
TEST(NormaliseRootFolderTest, RemovesOneSeparatorAndResolvesDot) {
  struct Case {
    const char* root;
    const char* expected;
  } cases[] = {
      {".", "/home/me"},
      {"", "/home/me"},
      {"./", "/home/me"},  // one "/" removed leaves exactly "."
      {".//", "./"},
      {"/srv/share/", "/srv/share"},
      {"/srv/share//", "/srv/share/"},
      {"/srv/share", "/srv/share"},
      {"/", "/"},
      {"//", "/"},
      {"..", ".."},
      {"../", ".."},
      {"share", "share"},
      {"D:\\share\\", "D:\\share\\"},  // a backslash is a name character here
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormaliseRootFolder(c.root, "/home/me"), c.expected) << c.root;
  }
}

// The result runs up to and including the last "/"; without one it is empty.
TEST(FolderOfTest, KeepsTheTrailingSeparator) {
  EXPECT_EQ(FolderOf("/opt/ferrova/bin/ferrova"), "/opt/ferrova/bin/");
  EXPECT_EQ(FolderOf("/ferrova"), "/");
  EXPECT_EQ(FolderOf("ferrova"), "");
  EXPECT_EQ(FolderOf(""), "");
}

}  // namespace
}  // namespace ferrova
