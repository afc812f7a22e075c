/*
 * Runs SearchFiles over real folder trees and checks which files it finds, in what order, and how
 * it copes with links, loops and great depth. The fixture builds a tree below a temporary folder,
 * and its Search helper turns the hits into relative paths by way of ShareLink, so most tests also
 * depend on that function. ShareLink has its own table at the end. Where order matters, the
 * expected list comes from a second, simpler walk over the same tree; elsewhere results are sorted
 * or hold a single entry.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/fs.h"
#include "temp_folder.h"
#include "text/ascii_case.h"
#include "web/file_search.h"
#include "web/listing_format.h"
#include "web/search_page.h"
#include "web/search_query.h"

namespace ferrova::web {
namespace {

namespace fs = std::filesystem;

class SearchFilesTest : public ::testing::Test {
 protected:
  // Creates missing parent folders too, so a tree can be described by its files alone.
  void File(const std::string& rel, std::size_t size = 0) {
    fs::path p = Path(rel);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
  }
  void Folder(const std::string& rel) { fs::create_directories(Path(rel)); }
  void FolderLink(const std::string& rel, const fs::path& target) {
    fs::create_directory_symlink(target, Path(rel));
  }
  fs::path Path(const std::string& rel) const {
    return root_ / platform::FsPath(rel);
  }
  // The search folder is passed with its separator at the end, and hit paths begin with exactly
  // this text.
  std::string Folder() const {
    return platform::Utf8Path(root_) + platform::kSeparator;
  }

  // The walk's results as paths relative to the search folder, with "/".
  std::vector<std::string> Search(const std::vector<std::string>& keywords,
                                  SearchResults* out = nullptr) {
    SearchResults results;
    SearchFiles(Folder(), keywords, results);
    std::vector<std::string> rel;
    for (const SearchHit& hit : results) {
      // ShareLink returns a path that begins with "/"; dropping that character leaves the relative
      // path.
      rel.push_back(ShareLink(platform::Utf8Path(root_), hit.path).substr(1));
    }
    // The hits are handed over only after the loop has read them, since moving empties them.
    if (out != nullptr) *out = std::move(results);
    return rel;
  }

  TempFolder temp_;
  // Initialised from temp_, so it has to stay declared after it.
  const fs::path root_ = temp_.path();
};

// An independent depth-first walk in the order the directory is read, to
// compare against: the file system decides that order, not the test.
void ReferenceWalk(const fs::path& folder, const std::string& prefix,
                   const std::string& upper_word,
                   std::vector<std::string>& out) {
  // The word must already be in upper case, as only the names are converted. is_directory follows
  // links and nothing here detects loops, so this walk is fit only for trees without circular
  // links.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::string name = platform::Utf8Path(entry.path().filename());
    if (entry.is_directory()) {
      ReferenceWalk(entry.path(), prefix + name + "/", upper_word, out);
    } else if (text::UpperAscii(name).find(upper_word) != std::string::npos) {
      out.push_back(prefix + name);
    }
  }
}

TEST_F(SearchFilesTest, DepthFirstInEnumerationOrderHiddenFoldersIncluded) {
  for (const char* rel :
       {"hit-a.txt", "miss.txt", "sub/HIT-b.txt", "sub/deeper/x-hit-c",
        "sub/deeper/miss", "sub/z-hit.md", "zz-hit.txt", ".hidden/hit-h.txt",
        ".hidden/.deep/Hit-i", "报告/hit-报告.pdf", "m/n/o/p/hit-deep.bin",
        "other/miss.txt"}) {
    File(rel);
  }
  Folder("empty");
  std::vector<std::string> expected;
  ReferenceWalk(root_, "", "HIT", expected);
  // Nine of the twelve files match. The check keeps the comparisons below from passing on two
  // empty lists.
  ASSERT_EQ(expected.size(), 9u);

  // Compared without sorting, because the order is part of what is tested.
  EXPECT_EQ(Search({"hit"}), expected);
  EXPECT_EQ(Search({"HiT"}), expected);
}

TEST_F(SearchFilesTest, FoldersAreNeverResultsButAreAlwaysWalked) {
  File("report/notes.txt");
  File("report/report-2024.pdf");
  File("report-old/inner/x.txt");
  EXPECT_EQ(Search({"report"}),
            std::vector<std::string>{"report/report-2024.pdf"});
  // The folder "report-old" matches, but no file name below it does, so neither the folder nor its
  // contents are found.
  EXPECT_TRUE(Search({"old"}).empty());
}

TEST_F(SearchFilesTest, EveryKeywordMustOccur) {
  File("a/DEF-abc.txt");
  File("a/abc.txt");
  File("b/def.txt");
  // The keywords may stand in any order and case, but all in one file name: "abc.txt" and
  // "def.txt" each hold just one.
  EXPECT_EQ(Search({"abc", "def"}), std::vector<std::string>{"a/DEF-abc.txt"});
  // An empty keyword matches nothing, although find would report an empty text in every name.
  EXPECT_TRUE(Search({"", "abc"}).empty());
  EXPECT_TRUE(Search({""}).empty());
}

TEST_F(SearchFilesTest, EachHitDescribesItsOwnFile) {
  File("one-hit.txt", 0);
  File("sub/two-hit.txt", 1048576);
  File("sub/three-hit.txt", 3 * 1048576);
  SearchResults results;
  std::vector<std::string> found = Search({"hit"}, &results);
  ASSERT_EQ(found.size(), 3u);
  // Each hit is checked against a fresh look at the file its own path names. The three sizes
  // differ, so details mixed up between hits would show.
  for (const SearchHit& hit : results) {
    platform::PathInfo info = platform::GetPathInfo(hit.path);
    ASSERT_TRUE(info.exists) << hit.path;
    EXPECT_EQ(hit.size, FormatSizeInMB(SizeInMB(info.size))) << hit.path;
    EXPECT_EQ(hit.time, FormatListingTime(info.mtime)) << hit.path;
    EXPECT_TRUE(hit.path.starts_with(Folder())) << hit.path;
  }
}

// Deeper than the usual limit of 1024 open descriptors: the walk must not
// hold one open folder per level.
TEST_F(SearchFilesTest, VeryDeepTree) {
  std::string rel;
  fs::path deep = root_;
  // Each level adds two bytes, 2200 in all, which exceeds the descriptor limit yet leaves room for
  // the start of the path under Linux's usual limit of 4096 bytes.
  for (int i = 0; i < 1100; ++i) {
    rel += "d/";
    deep /= "d";
    ASSERT_TRUE(fs::create_directory(deep)) << i;
  }
  File(rel + "hit-bottom.txt");
  File("d/d/hit-top.txt");
  std::vector<std::string> found = Search({"hit"});
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{rel + "hit-bottom.txt",
                                             "d/d/hit-top.txt"}));
}

TEST_F(SearchFilesTest, MissingFolderGivesNothing) {
  SearchResults results;
  // A folder that does not exist is not an error: the call returns normally and adds no hits.
  SearchFiles(Folder() + "gone" + platform::kSeparator, {"a"}, results);
  EXPECT_TRUE(results.empty());
}

// A folder is not entered again while it is already on the way down, but it may be reached by
// separate ways. So hit-pong.txt appears both under pong and under ping/to-pong, and the walk
// stops where pong/to-ping would return to ping. On the way to-inner/to-real, the folder inner is
// reached a second time and skipped, which leaves only hit-real.txt there.
TEST_F(SearchFilesTest, LinksAreWalkedAndLoopsEnd) {
  File("real/hit-real.txt");
  File("real/inner/hit-inner.txt");
  // Back to the search folder itself, and to a folder on the way down.
  FolderLink("real/inner/to-top", root_);
  FolderLink("real/inner/to-real", Path("real"));
  // Two folders that lead to each other.
  File("ping/hit-ping.txt");
  File("pong/hit-pong.txt");
  FolderLink("ping/to-pong", Path("pong"));
  FolderLink("pong/to-ping", Path("ping"));
  // Through a link into real/inner, then up into real, whose plain
  // sub-folder inner is already on the way.
  FolderLink("to-inner", Path("real/inner"));
  // A link to a file and a broken link.
  fs::create_symlink(Path("real/hit-real.txt"), Path("hit-file-link"));
  // Its name matches, yet it must not appear in the results, whereas the link to a real file does.
  fs::create_symlink(Path("nowhere"), Path("hit-broken"));

  auto started = std::chrono::steady_clock::now();
  std::vector<std::string> found = Search({"hit"});
  // Catches a walk that does end, but only after following the loops through a great many
  // combinations.
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::seconds(5));

  std::sort(found.begin(), found.end());
  const std::vector<std::string> expected = {
      "hit-file-link",
      "ping/hit-ping.txt",
      "ping/to-pong/hit-pong.txt",
      "pong/hit-pong.txt",
      "pong/to-ping/hit-ping.txt",
      "real/hit-real.txt",
      "real/inner/hit-inner.txt",
      "to-inner/hit-inner.txt",
      "to-inner/to-real/hit-real.txt",
  };
  EXPECT_EQ(found, expected);
}

TEST_F(SearchFilesTest, LinkToAFolderOutsideIsWalked) {
  // This folder lies beside the temporary folder, not in it, so the test has to remove it itself.
  fs::path outside = root_.string() + "-outside";
  fs::create_directories(outside);
  std::ofstream(outside / "hit-outside.txt") << "x";
  Folder("share");
  FolderLink("share/out", outside);
  SearchResults results;
  SearchFiles(platform::Utf8Path(Path("share")) + platform::kSeparator, {"hit"},
              results);
  std::error_code ec;
  // Removed before the assertions, as a failed ASSERT leaves the test at once. The error code
  // keeps a failed removal from throwing.
  fs::remove_all(outside, ec);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].path.ends_with("share/out/hit-outside.txt"))
      << results[0].path;
}

TEST(ShareLinkTest, PathFromTheRootOfTheShare) {
  struct Case {
    std::string root;
    std::string full;
    std::string link;
  };
  // With a root of "/", adding the separator gives "//", so hits can begin with two slashes; the
  // link still has to begin with one.
  const Case kCases[] = {
      {"/srv/share", "/srv/share/a.txt", "/a.txt"},
      {"/srv/share", "/srv/share/docs/2024/a.txt", "/docs/2024/a.txt"},
      {"/srv/share", "/srv/share/.hidden/a b.txt", "/.hidden/a b.txt"},
      // A root folder of "/" keeps its separator.
      {"/", "/a.txt", "/a.txt"},
      {"/", "//docs/a.txt", "/docs/a.txt"},
      {"/", "/docs/a.txt", "/docs/a.txt"},
  };
  for (const Case& c : kCases) {
    std::string root = c.root, full = c.full;
    // Both paths are put into the platform's form, while the expected link keeps "/" on every
    // platform.
    std::replace(root.begin(), root.end(), '/', platform::kSeparator);
    std::replace(full.begin(), full.end(), '/', platform::kSeparator);
    EXPECT_EQ(ShareLink(root, full), c.link) << c.root << " | " << c.full;
  }
}

}  // namespace
}  // namespace ferrova::web
