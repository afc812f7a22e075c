#include "web/request_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace ferrova::web {
namespace {

using namespace std::string_literals;  // NULs inside literals

// Writes bytes readably in failure messages.
std::string Show(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// "/" in a table's expected path, in the platform's form.
std::string Native(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = platform::kSeparator;
  }
  return out;
}

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(PercentDecodeTest, DecodesEscapesPlusAndDoublePercent) {
  const TextCase kCases[] = {
      {"", ""},
      {"/plain/path.txt", "/plain/path.txt"},
      {"/a%20b.txt", "/a b.txt"},
      {"/a+b.txt", "/a b.txt"},  // form-data rules: "+" is a blank
      {"/a%2Bb.txt", "/a+b.txt"},
      {"/a%2bb.txt", "/a+b.txt"},
      {"/%%", "/%"},
      {"/%%41", "/%41"},  // "%%" first, and nothing is decoded twice
      {"/%2525", "/%25"},
      {"/%E6%96%87%e4%bb%b6", "/\xE6\x96\x87\xE4\xBB\xB6"},
      {"/%2E%2E/x", "/../x"},
      {"/..%5Cx", "/..\\x"},
      {"/a%00b", "/a\0b"s},
      {"/%FF", "/\xFF"},
      {"/%0D%0A", "/\r\n"},
      // Escapes cut short or not hexadecimal stay as they stand.
      {"%", "%"},
      {"/%4", "/%4"},
      {"/%G1", "/%G1"},
      {"/%1G", "/%1G"},
      {"/% 1", "/% 1"},
      {"/%4%41", "/%4A"},
      {"/%-1x", "/%-1x"},
      {"/%+", "/% "},
  };
  for (const TextCase& c : kCases) {
    EXPECT_EQ(Show(PercentDecode(c.input)), Show(c.expected))
        << "input: " << c.input;
  }
}

TEST(ReadUtf8Test, KeepsWellFormedAndReplacesEachBadSequenceOnce) {
  const TextCase kCases[] = {
      {"", ""},
      {"ascii", "ascii"},
      {"\x7F", "\x7F"},
      {"\xC2\x80", "\xC2\x80"},                  // U+0080, smallest 2-byte
      {"\xDF\xBF", "\xDF\xBF"},                  // U+07FF
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},          // U+0800
      {"\xE6\x96\x87", "\xE6\x96\x87"},          // 文
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},          // U+D7FF, before surrogates
      {"\xEE\x80\x80", "\xEE\x80\x80"},          // U+E000, after them
      {"\xEF\xBF\xBF", "\xEF\xBF\xBF"},          // U+FFFF
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},  // U+10000
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // 😀
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      // Overlong forms.
      {"\xC0\xAE", "?"},  // "." in two bytes
      {"/\xC0\xAE\xC0\xAE/", "/\?\?/"},
      {"\xC1\xBF", "?"},
      {"\xE0\x80\xAE", "?"},
      {"\xE0\x9F\xBF", "?"},
      {"\xF0\x80\x80\xAE", "?"},
      {"\xF0\x8F\xBF\xBF", "?"},
      // Encoded surrogates.
      {"\xED\xA0\x80", "?"},
      {"\xED\xBF\xBF", "?"},
      {"\xED\xA0\xBD\xED\xB8\x80", "??"},  // a surrogate pair, CESU style
      // Beyond U+10FFFF, and the old five- and six-byte forms.
      {"\xF4\x90\x80\x80", "?"},
      {"\xF7\xBF\xBF\xBF", "?"},
      {"\xF8\x88\x80\x80\x80", "?"},
      {"\xFD\xBF\xBF\xBF\xBF\xBF", "?"},
      // Bytes that never begin a sequence.
      {"\xFF", "?"},
      {"\xFE\xFF", "??"},
      {"\x80", "?"},
      {"a\xBF\x80z", "a??z"},
      // Truncated: one "?" for the part read, the cutting byte read anew.
      {"\xE6\x96", "?"},
      {"\xE6\x96/", "?/"},
      {"\xF0\x9F\x98", "?"},
      {"\xC3", "?"},
      {"\xE6\xE6\x96\x87", "?\xE6\x96\x87"},
      {"\xC3\x41", "?A"},
  };
  for (const TextCase& c : kCases) {
    EXPECT_EQ(Show(ReadUtf8(c.input)), Show(c.expected))
        << "input: " << Show(c.input);
  }
}

TEST(DecodeRequestPathTest, DecodesEscapesThenReadsUtf8) {
  const TextCase kCases[] = {
      {"", ""},
      {"/%E6%96%87%E4%BB%B6", "/文件"},
      {"/%FF", "/?"},
      {"/%C0%AE%C0%AE/x", "/\?\?/x"},
      {"/%ED%A0%80", "/?"},
      {"/%F4%90%80%80", "/?"},
      {"/%E6%96", "/?"},
      {"/%E6%96/x", "/?/x"},
      {"/a+b%2Bc%%d", "/a b+c%d"},
      {"/%2E%2E/%2e%2e", "/../.."},
      {"/a%00b", "/a\0b"s},
      // Raw bytes that were never escaped are read the same way.
      {"/\xE6\x96\x87", "/文"},
      {"/\xFF", "/?"},
  };
  for (const TextCase& c : kCases) {
    EXPECT_EQ(Show(DecodeRequestPath(c.input)), Show(c.expected))
        << "input: " << Show(c.input);
  }
}

TEST(IsRefusedRequestPathTest, RefusesWhatCouldLeaveTheRoot) {
  const std::string kAccepted[] = {
      "",
      "/",
      "/docs/",
      "/docs//a.txt",
      "/./a",
      "/文件",
      // Dots that are not a ".." segment, and a backslash alone: ordinary
      // name characters on POSIX.
      "/...",
      "/..a",
      "/a..",
      "/a..b/c",
      "/a\\b",
      // Names Windows trims or takes for devices are plain names here.
      "/.. /x",
      "/nul",
      "/docs/CON.txt",
  };
  for (const std::string& path : kAccepted) {
    EXPECT_FALSE(IsRefusedRequestPath(path)) << "path: " << Show(path);
  }
  const std::string kRefused[] = {
      // ".." segments, split at "/" and "\" alike.
      "..",
      "/..",
      "/../",
      "/../secret.txt",
      "/docs/../x",
      "/docs/..",
      "/docs/..\\x",
      "/docs\\..\\x",
      "/a\\..",
      "\\..",
      // Drive letters, devices and streams.
      "/C:/x",
      "/x:y",
      "/file.txt:stream",
      ":",
      // NUL.
      "/a\0b"s,
      "\0"s,
      // Not beginning with "/".
      "docs",
      "?",
      " /x",
  };
  for (const std::string& path : kRefused) {
    EXPECT_TRUE(IsRefusedRequestPath(path)) << "path: " << Show(path);
  }
}

TEST(JoinUnderRootTest, AppendsTheRequestPathInPlatformForm) {
  const struct {
    std::string root;
    std::string request_path;
    std::string expected;
  } kCases[] = {
      {"/srv/share", "", "/srv/share"},
      {"/srv/share", "/", Native("/srv/share/")},
      {"/srv/share", "/docs/a.txt", Native("/srv/share/docs/a.txt")},
      {"/srv/share", "/docs//a", Native("/srv/share/docs//a")},
      {"/srv/share", "/a\\b", Native("/srv/share/a") + "\\b"},
      {"/srv/share", "/../x", Native("/srv/share/../x")},  // for log lines
      {"/srv/share", "x", "/srv/sharex"},  // refused; shown as it is
      {"/", "", "/"},
      {"/", "/docs", Native("/docs")},  // no doubled separator
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(JoinUnderRoot(c.root, c.request_path), c.expected)
        << "root: " << c.root << " request path: " << c.request_path;
  }
}

TEST(LiesWithinTest, ComparesNormalisedSegments) {
  const struct {
    std::string root;
    std::string path;
    bool within;
  } kCases[] = {
      {"/srv/share", "/srv/share", true},
      {"/srv/share", "/srv/share/", true},
      {"/srv/share", "/srv/share/docs/a", true},
      {"/srv/share", "/srv/share/./docs", true},
      {"/srv/share", "/srv/share//docs", true},
      {"/srv/share", "//srv///share/.", true},
      {"/srv/share", "/srv/share/docs/..", true},
      {"/srv/share", "/srv/share/a/../b", true},
      {"/srv/share", "/srv/share/..", false},
      {"/srv/share", "/srv/share/../share2", false},
      {"/srv/share", "/srv/share/a/../../x", false},
      {"/srv/share", "/srv/share2", false},  // a prefix, not a parent
      {"/srv/share", "/srv/shar", false},
      {"/srv/share", "/srv", false},
      {"/srv/share", "srv/share/x", false},  // relative against absolute
      {"/srv/share", "", false},
      {"/srv/./share/", "/srv/share/x", true},
      {"/", "/", true},
      {"/", "/etc/passwd", true},
      {"/", "/../x", true},  // nothing lies above "/"
      {"share", "share/x", true},
      {"share", "share/../x", false},
      {"../share", "../share/x", true},
      {"../share", "../share/../../x", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(LiesWithin(Native(c.root), Native(c.path)), c.within)
        << "root: " << c.root << " path: " << c.path;
  }
}

TEST(MapToLocalPathTest, MapsUnderTheRootOrRefuses) {
  const struct {
    std::string path_field;  // decoded first, as the handler does
    std::optional<std::string> expected;
  } kCases[] = {
      {"", Native("/srv/share")},
      {"/", Native("/srv/share/")},
      {"/docs/a.txt", Native("/srv/share/docs/a.txt")},
      {"/a%20b.txt", Native("/srv/share/a b.txt")},
      {"/a+b.txt", Native("/srv/share/a b.txt")},
      {"/a%2Bb.txt", Native("/srv/share/a+b.txt")},
      {"/%E6%96%87%E4%BB%B6", Native("/srv/share/文件")},
      {"/%FF", Native("/srv/share/?")},
      {"/%C0%AE%C0%AE/x", Native("/srv/share/\?\?/x")},  // overlong dots
      {"/%%2E%%2E/x", Native("/srv/share/%2E%2E/x")},
      {"/./docs", Native("/srv/share/./docs")},
      {"/...", Native("/srv/share/...")},
      {"/../secret.txt", std::nullopt},
      {"/docs/%2E%2E/x", std::nullopt},
      {"/docs/%2e%2E", std::nullopt},
      {"/docs/..%5Cx", std::nullopt},
      {"/docs/..%5cx", std::nullopt},
      {"/%5C..%5Cx", std::nullopt},
      {"/docs/%2E%2E%2F%2E%2E/x", std::nullopt},
      {"/C:/x", std::nullopt},
      {"/C%3A/x", std::nullopt},
      {"/a%00b", std::nullopt},
      {"/a%00/../x", std::nullopt},
      {"..", std::nullopt},
      {"../x", std::nullopt},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(
        MapToLocalPath(Native("/srv/share"), DecodeRequestPath(c.path_field)),
        c.expected)
        << "path field: " << c.path_field;
  }
}

TEST(MapToLocalPathTest, RootOfFileSystemGetsNoDoubledSeparator) {
  const std::string root = Native("/");
  EXPECT_EQ(MapToLocalPath(root, ""), Native("/"));
  EXPECT_EQ(MapToLocalPath(root, "/etc"), Native("/etc"));
  EXPECT_EQ(MapToLocalPath(root, "/../etc"), std::nullopt);
  EXPECT_EQ(JoinUnderRoot(root, "/x"), Native("/x"));
}

}  // namespace
}  // namespace ferrova::web
