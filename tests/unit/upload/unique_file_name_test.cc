#include "upload/unique_file_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "temp_folder.h"

namespace ferrova::upload {
namespace {

TEST(UniqueFileNameTest, FirstFreeVariant) {
  struct Case {
    std::vector<std::string> present;  // files that exist beforehand
    std::string name;
    std::string expected;
  };
  const Case kCases[] = {
      {{}, "a.txt", "a.txt"},
      {{"a.txt"}, "a.txt", "a(1).txt"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive(1).gz"},
      {{"a.b.c"}, "a.b.c", "a(1).c"},
      {{".htaccess"}, ".htaccess", "(1)"},
      {{".config.json"}, ".config.json", "(1).json"},
      {{"README"}, "README", "README(1)"},
      {{"trail."}, "trail.", "trail(1)."},
      {{"a.txt", "a(1).txt"}, "a.txt", "a(2).txt"},
      {{"a.txt", "a(1).txt"}, "a(1).txt", "a(1)(1).txt"},
      // The numbers count on past a gap only from 1 upwards.
      {{"a.txt", "a(2).txt"}, "a.txt", "a(1).txt"},
      {{"b.txt", "b(1).txt", "b(2).txt", "b(3).txt", "b(4).txt", "b(5).txt",
        "b(6).txt", "b(7).txt", "b(8).txt", "b(9).txt"},
       "b.txt",
       "b(10).txt"},
      // Dots in the folder part are no part of the name.
      {{"v1.2/README"}, "v1.2/README", "v1.2/README(1)"},
      {{"报告.pdf"}, "报告.pdf", "报告(1).pdf"},
  };
  for (const Case& c : kCases) {
    TempFolder folder;
    for (const std::string& name : c.present) folder.Write(name, "x");
    EXPECT_EQ(UniqueFileName(folder.Path(c.name)), folder.Path(c.expected))
        << "name: " << c.name;
  }
}

// A folder of the name would make the upload fail, and anyone can make one
// by uploading "report.pdf/x": it takes the name like a file.
TEST(UniqueFileNameTest, FolderTakesTheNameLikeAFile) {
  TempFolder folder;
  std::filesystem::create_directories(folder.Path("photos"));
  EXPECT_EQ(UniqueFileName(folder.Path("photos")), folder.Path("photos(1)"));
  folder.Write("a.txt", "x");
  std::filesystem::create_directories(folder.Path("a(1).txt"));
  EXPECT_EQ(UniqueFileName(folder.Path("a.txt")), folder.Path("a(2).txt"));
}

TEST(NextNumbersTest, RemembersThePathsOfOneRequestApart) {
  NextNumbers numbers;
  EXPECT_EQ(numbers.First("d/a.txt"), 0u);
  numbers.Took("d/a.txt", 0);
  numbers.Took("d/a.txt", 4);
  EXPECT_EQ(numbers.First("d/a.txt"), 5u);
  // An earlier number taken late (a link refused, say) never goes back.
  numbers.Took("d/a.txt", 2);
  EXPECT_EQ(numbers.First("d/a.txt"), 5u);
  // Another folder or another name starts from the path itself.
  EXPECT_EQ(numbers.First("e/a.txt"), 0u);
  EXPECT_EQ(numbers.First("d/b.txt"), 0u);
}

TEST(NumberedNamesTest, CandidatesKeepFolderAndCount) {
  const std::string sep(1, platform::kSeparator);
  NumberedNames names("dir.x" + sep + "a.b.c");
  EXPECT_EQ(names.Candidate(1), "dir.x" + sep + "a(1).c");
  EXPECT_EQ(names.Candidate(20), "dir.x" + sep + "a(20).c");
  EXPECT_EQ(NumberedNames("noext").Candidate(3), "noext(3)");
}

}  // namespace
}  // namespace ferrova::upload
