// ListFolder and SendFile against a real folder, with the activity log
// written into the test's own folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "http/message.h"
#include "log/process_log.h"
#include "pages/page_template.h"
#include "platform/fs.h"
#include "temp_folder.h"
#include "web/download.h"
#include "web/listing.h"

namespace ferrova::web {
namespace {

namespace fs = std::filesystem;

// A test fills share/ through Write, calls ListFolder or SendFile with request_, then reads the
// outcome back through Rows and LogMessages. The client address set in SetUp is the one the
// expected log messages quote.
class ListingDownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(base_ / "logs");
    fs::create_directories(base_ / "share");
    std::ofstream(base_ / "logs" / "log.txt");  // start-up makes sure of it
    log::CreateActivityLog(platform::Utf8Path(base_ / "logs") + "/");
    request_.client_address = "10.0.0.7";
  }
  // Runs before the fixture's members are destroyed, so the log is released while temp_ still
  // exists.
  void TearDown() override { log::ReleaseActivityLog(); }

  std::string Share(const std::string& relative = "") const {
    std::string root = platform::Utf8Path(base_ / "share");
    return relative.empty() ? root : root + "/" + relative;
  }
  void Write(const std::string& relative, const std::string& bytes) const {
    // The stream is a temporary, so the file is closed and complete when the statement ends.
    // Binary mode keeps the size on disk equal to bytes.size().
    std::ofstream(platform::FsPath(Share(relative)), std::ios::binary) << bytes;
  }
  // The messages written so far, without their timestamps.
  std::vector<std::string> LogMessages() const {
    // The file is read through a separate stream, so messages still held back have to be written
    // out first.
    log::FlushLog();
    std::ifstream in(base_ / "logs" / "log.txt", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> messages;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find("\r\n", start);
      // A last line without CR LF runs to the end of the text; start then passes text.size() and
      // the loop ends.
      if (end == std::string::npos) end = text.size();
      // The first 20 bytes of a line are the timestamp and what divides it from the message, so
      // each line has to be at least that long.
      messages.push_back(text.substr(start + 20, end - start - 20));
      start = end + 2;
    }
    return messages;
  }
  // The row lines between the page head and the page tail.
  static std::vector<std::string> Rows(const std::string& body) {
    std::string_view head = pages::PageHead();
    std::string_view tail = pages::PageTail();
    EXPECT_TRUE(body.starts_with(head));
    EXPECT_TRUE(body.ends_with(tail));
    std::vector<std::string> rows;
    // The expectations above do not stop the function, and with a body shorter than head and tail
    // the unsigned subtraction below would wrap.
    if (body.size() < head.size() + tail.size()) return rows;
    std::string middle =
        body.substr(head.size(), body.size() - head.size() - tail.size());
    std::size_t start = 0;
    while (start < middle.size()) {
      std::size_t end = middle.find("\r\n", start);
      EXPECT_NE(end, std::string::npos) << "row without CR LF";
      // Going on with npos would wrap start round to 1 and read the same rows again without end.
      if (end == std::string::npos) break;
      rows.push_back(middle.substr(start, end - start));
      start = end + 2;
    }
    return rows;
  }

  TempFolder temp_;
  // Initialised from temp_, so it has to stay declared after it.
  const fs::path base_ = temp_.path();
  http::Request request_;
};

// Returns the link as it stands in the row, still escaped. The row must hold an href, whose
// opening text is six characters long.
std::string LinkOf(const std::string& row) {
  std::size_t start = row.find("href=\"") + 6;
  return row.substr(start, row.find('"', start) - start);
}

TEST_F(ListingDownloadTest, FoldersFirstHiddenFoldersOutEntriesTested) {
  fs::create_directories(Share("sub"));
  fs::create_directories(Share(".hidden-folder"));
  Write("a.txt", "abc");
  Write(".hidden-file", "x");
  fs::create_directory_symlink(Share("sub"), Share("link-to-sub"));
  fs::create_symlink(Share("a.txt"), Share("link-to-a.txt"));
  // Seven entries lead to five rows: links count as what they point to, so this one, which points
  // to nothing, is left out along with the hidden folder.
  fs::create_symlink(Share("gone"), Share("broken"));

  http::Response response;
  // Starts from another type, so that the check below proves ListFolder sets it.
  response.content_type = "text/plain";
  ListFolder(request_, response, "/x", Share());
  EXPECT_EQ(response.content_type, "text/html");
  std::vector<std::string> rows = Rows(response.body_text);
  ASSERT_EQ(rows.size(), 5u);
  std::vector<std::string> folders = {LinkOf(rows[0]), LinkOf(rows[1])};
  // Only the order of the two groups is fixed; within a group the test accepts whatever order the
  // rows come in.
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"/x/link-to-sub", "/x/sub"}));
  std::vector<std::string> files = {LinkOf(rows[2]), LinkOf(rows[3]),
                                    LinkOf(rows[4])};
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"/x/.hidden-file", "/x/a.txt",
                                             "/x/link-to-a.txt"}));
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(rows[i].find("<td>目录</td><td></td></tr>"), std::string::npos);
  }
  for (int i = 2; i < 5; ++i) {
    EXPECT_NE(rows[i].find("target=\"_blank\""), std::string::npos);
  }
  EXPECT_EQ(LogMessages(), std::vector<std::string>{
                               "IP地址为10.0.0.7的用户查看目录: " + Share()});
}

TEST_F(ListingDownloadTest, FolderThatCannotBeEnumeratedStillGetsAPage) {
  http::Response response;
  ListFolder(request_, response, "/gone", Share("gone"));
  EXPECT_EQ(response.body_text,
            std::string(pages::PageHead()) + std::string(pages::PageTail()));
  EXPECT_EQ(LogMessages(),
            std::vector<std::string>{"IP地址为10.0.0.7的用户查看目录: " +
                                     Share("gone")});
}

TEST_F(ListingDownloadTest, ControlCharactersCannotForgeLogLines) {
  // A line break is legal in a POSIX file name. The log has to show it as %0A, or one request
  // would produce two lines.
  fs::create_directories(Share("a\nb"));
  Write("a\nb/c.txt", "c");
  http::Response response;
  ListFolder(request_, response, "/a\nb", Share("a\nb"));
  SendFile(request_, response, Share("a\nb/c.txt"));
  EXPECT_EQ(LogMessages(),
            (std::vector<std::string>{
                "IP地址为10.0.0.7的用户查看目录: " + Share("a%0Ab"),
                "IP地址为10.0.0.7的用户下载文件: " + Share("a%0Ab/c.txt")}));
}

TEST_F(ListingDownloadTest, SendFileHandsOverTheOpenFile) {
  Write("Photo.JPG", "jpeg bytes");
  http::Response response;
  SendFile(request_, response, Share("Photo.JPG"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.content_type, "image/jpeg");
  ASSERT_TRUE(response.content_length.has_value());
  EXPECT_EQ(*response.content_length, 10u);
  // The body is either a file or text: the response carries the open stream and leaves body_text
  // empty.
  ASSERT_TRUE(response.body_file);
  EXPECT_TRUE(response.body_file->is_open());
  EXPECT_TRUE(response.body_text.empty());
  EXPECT_EQ(LogMessages(),
            std::vector<std::string>{"IP地址为10.0.0.7的用户下载文件: " +
                                     Share("Photo.JPG")});
}

TEST_F(ListingDownloadTest, SendFileThatCannotOpenRaisesAndLeavesAllAlone) {
  // This name exists and has a file's extension but cannot be sent as a file, so it must fail just
  // like the missing one.
  fs::create_directories(Share("folder.txt"));
  for (const std::string& name : {"missing.txt", "folder.txt"}) {
    http::Response response;
    EXPECT_THROW(SendFile(request_, response, Share(name)), std::system_error)
        << name;
    // A .txt name would give text/plain, so text/html shows that the type was not touched before
    // the failure.
    EXPECT_EQ(response.content_type, "text/html") << name;
    EXPECT_FALSE(response.content_length.has_value()) << name;
    EXPECT_FALSE(response.body_file) << name;
  }
  EXPECT_TRUE(LogMessages().empty());
}

}  // namespace
}  // namespace ferrova::web
