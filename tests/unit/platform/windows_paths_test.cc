#include "platform/windows_paths.h"

#include <gtest/gtest.h>

namespace ferrova::platform {
namespace {

TEST(VerbatimWindowsPathTest, DrivesSharesAndPathsAlreadyVerbatim) {
  struct Case {
    const char* full;
    const char* verbatim;
  } cases[] = {
      {"C:\\share\\docs\\a.txt", "\\\\?\\C:\\share\\docs\\a.txt"},
      {"d:\\", "\\\\?\\d:\\"},
      {"Z:\\tmp\\\xE6\x8A\xA5\xE5\x91\x8A.pdf",
       "\\\\?\\Z:\\tmp\\\xE6\x8A\xA5\xE5\x91\x8A.pdf"},
      // A network share takes the UNC form, its leading pair dropped.
      {"\\\\server\\share\\docs", "\\\\?\\UNC\\server\\share\\docs"},
      // Already verbatim, or a device: left alone, never prefixed twice.
      {"\\\\?\\C:\\share", "\\\\?\\C:\\share"},
      {"\\\\?\\UNC\\server\\share", "\\\\?\\UNC\\server\\share"},
      {"\\\\.\\COM1", "\\\\.\\COM1"},
      // Not a full path: nothing the prefix could make right.
      {"C:share", "C:share"},
      {"share\\docs", "share\\docs"},
      {"1:\\x", "1:\\x"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerbatimWindowsPath(c.full), c.verbatim) << c.full;
  }
}

}  // namespace
}  // namespace ferrova::platform
