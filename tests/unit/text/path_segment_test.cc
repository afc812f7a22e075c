/*
 * Checks which single path segments are refused, and that a whole path is refused when one of its
 * segments is. The first test expects the same on every platform, the second takes its expectation
 * from what the platform says about its file system, and the third covers the splitting.
 */
#include "text/path_segment.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/names.h"
#include "show_bytes.h"

namespace ferrova::text {
namespace {

using namespace std::string_literals;  // NULs inside literals

TEST(IsRefusedSegmentTest, ParentColonAndNulEverywhere) {
  const std::string kRefused[] = {
      "..", ":", "C:", "a:b", "file.txt:stream", "a\0b"s, "\0"s,
  };
  for (const std::string& segment : kRefused) {
    EXPECT_TRUE(IsRefusedSegment(segment)) << ShowBytes(segment);
  }
  // ".." is refused only as a whole segment, so "..a" and "a..b" pass; "%2E%2E" passes because
  // escapes are not decoded here.
  const std::string kKept[] = {
      "", ".", "a", "..a", "a..b", ".htaccess", "文件", "a b", "%2E%2E",
  };
  for (const std::string& segment : kKept) {
    EXPECT_FALSE(IsRefusedSegment(segment)) << ShowBytes(segment);
  }
}

TEST(IsRefusedSegmentTest, WindowsNamesOnlyWhereTheFileSystemHasThem) {
  // Plain names on POSIX; on Windows they reach a device or lose their
  // trailing dots and blanks ("... " could act as "..").
  const std::string kWindowsOnly[] = {
      "...", ".. ", "a.", "docs ", "CON", "nul.txt", "Com1", "LPT9.log",
  };
  // Asked at run time, so the same rows expect refusal on one system and acceptance on another.
  const bool windows = platform::FileSystemHasWindowsNames();
  for (const std::string& segment : kWindowsOnly) {
    EXPECT_EQ(IsRefusedSegment(segment), windows) << segment;
  }
}

TEST(HasRefusedSegmentTest, SplitsAtSlashAndBackslash) {
  const struct {
    std::string path;
    bool refused;
  } kCases[] = {
      {"", false},           {"/", false},
      {"//", false},         {"/docs/./a.txt", false},
      {"/a..b/c", false},    {"..", true},
      {"/..", true},         {"/docs/../x", true},
      {"/docs/..", true},    {"/docs\\..\\x", true},
      {"/docs/..\\x", true}, {"\\..", true},
      {"/C:/x", true},       {"/x/a.txt:stream", true},
      {"/a\0b/c"s, true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(HasRefusedSegment(c.path), c.refused) << ShowBytes(c.path);
  }
  // Outside the table because "nul" is refused only where Windows names apply.
  EXPECT_EQ(HasRefusedSegment("/docs/nul/x"),
            platform::FileSystemHasWindowsNames());
}

}  // namespace
}  // namespace ferrova::text
