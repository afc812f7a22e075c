/*
 * Checks the way from the path field of a request to a path on disk. DecodeRequestPath turns
 * escapes into UTF-8 text, IsRefusedRequestPath rejects what could lead out of the share, and
 * JoinUnderRoot appends the rest to the root folder; MapToLocalPath gives the joined path or
 * nothing. LiesWithin is tested separately as a comparison of two finished paths. Decoding has to
 * come before the refusal check, since an escaped ".." is harmless-looking text until it is
 * decoded.
 */
#include "web/request_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "show_bytes.h"

namespace ferrova::web {
namespace {

using namespace std::string_literals;  // NULs inside literals

// "/" in a table's expected path, in the platform's form.
std::string Native(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    // Backslashes already in the text are left alone; where the separator is "/" the text comes
    // back unchanged.
    if (c == '/') c = platform::kSeparator;
  }
  return out;
}

struct TextCase {
  // std::string keeps its length, so inputs and results may contain NULs.
  std::string input;
  std::string expected;
};

TEST(DecodeRequestPathTest, DecodesEscapesThenReadsUtf8) {
  // An ill-formed sequence becomes one "?", whether it is a stray byte, an overlong form, a
  // surrogate or a value beyond Unicode. A cut-off one does not swallow what follows: "/%E6%96/x"
  // keeps its slash. A "%" without two hex digits stays literal. The question marks are written
  // with backslashes because two of them before "/" would spell a trigraph.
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
    EXPECT_EQ(ShowBytes(DecodeRequestPath(c.input)), ShowBytes(c.expected))
        << "input: " << ShowBytes(c.input);
  }
}

TEST(IsRefusedRequestPathTest, RefusesWhatCouldLeaveTheRoot) {
  // The empty path is the one accepted input that does not begin with "/"; it stands for the root
  // folder.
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
    EXPECT_FALSE(IsRefusedRequestPath(path)) << "path: " << ShowBytes(path);
  }
  // The backslash splits segments here although it is accepted as a name character on its own, so
  // "/docs\\..\\x" is refused while "/a\\b" passes. A colon is refused wherever it stands.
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
    EXPECT_TRUE(IsRefusedRequestPath(path)) << "path: " << ShowBytes(path);
  }
}

// Joining is plain appending without checks or normalising, so ".." and doubled slashes come
// through. Callers that open the result need the refusal check first.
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

// Both paths are reduced first, with "." and doubled slashes dropped and ".." taking back the
// segment before it, and then compared segment by segment. "/srv/share/a/../../x" reduces to
// "/srv/x" and lies outside, while "/srv/share/a/../b" stays inside. A plain prefix test would
// wrongly accept "/srv/share2".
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
  // Escapes are decoded exactly once: "/%%2E%%2E/x" becomes the literal name "%2E%2E" and is
  // accepted, while "/docs/%2E%2E/x" becomes ".." and is refused. Overlong dots turn into question
  // marks and so never form a "..".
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
    // The result is compared as an optional, so a refusal is distinct from any path, even an empty
    // one.
    EXPECT_EQ(
        MapToLocalPath(Native("/srv/share"), DecodeRequestPath(c.path_field)),
        c.expected)
        << "path field: " << c.path_field;
  }
}

// A root of "/" already ends in the separator, so appending "/etc" must give "/etc", not "//etc".
// The refusal of ".." holds here too.
TEST(MapToLocalPathTest, RootOfFileSystemGetsNoDoubledSeparator) {
  const std::string root = Native("/");
  EXPECT_EQ(MapToLocalPath(root, ""), Native("/"));
  EXPECT_EQ(MapToLocalPath(root, "/etc"), Native("/etc"));
  EXPECT_EQ(MapToLocalPath(root, "/../etc"), std::nullopt);
  EXPECT_EQ(JoinUnderRoot(root, "/x"), Native("/x"));
}

}  // namespace
}  // namespace ferrova::web
