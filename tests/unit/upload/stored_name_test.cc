#include "upload/stored_name.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"

namespace ferrova::upload {
namespace {

// Expected stored names are written with "/" and turned into the platform
// separator here.
std::string Native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = platform::kSeparator;
  }
  return path;
}

TEST(StoredNameTest, RefusedNames) {
  const std::string kRefused[] = {
      "..",
      "a/../b",
      "a\\..\\b",
      "../x",
      "x/..",
      "c:x",
      "dir/c:x",
      "a.txt:stream",
      "///",
      "\\\\",
      "./.",
      ".",
      "",
      "/./\\.//",
      "a\\..",
      std::string("a\0b", 3),
      std::string("d/\0", 3),
  };
  for (const std::string& name : kRefused) {
    EXPECT_EQ(MakeStoredName(name), std::nullopt) << "name: " << name;
  }
}

TEST(StoredNameTest, KeptNames) {
  struct Case {
    std::string sent;
    std::string stored;
  };
  const Case kCases[] = {
      {"a.txt", "a.txt"},
      {"报告.pdf", "报告.pdf"},
      {".htaccess", ".htaccess"},
      {"...", "..."},
      {"..a", "..a"},
      {"a b+c#%&.txt", "a b+c#%&.txt"},
      {"photos/2023/a.jpg", "photos/2023/a.jpg"},
      {"a\\b.txt", "a/b.txt"},
      {"/abs/x", "abs/x"},
      {"./a//./b/", "a/b"},
      {"\xFF.txt", "?.txt"},
      // One "?" per malformed sequence, as in request paths.
      {"\xE6\x8A.pdf", "?.pdf"},      // truncated 3-byte sequence
      {"x/\xC0\xAF/y", "x/?/y"},      // overlong "/" must not split
      {"\xED\xA0\x80.txt", "?.txt"},  // encoded surrogate
      {"\xF4\x90\x80\x80", "?"},      // above U+10FFFF
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(MakeStoredName(c.sent), Native(c.stored)) << "name: " << c.sent;
  }
}

}  // namespace
}  // namespace ferrova::upload
