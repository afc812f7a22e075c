#include "upload/store_upload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "http/message.h"
#include "platform/fs.h"
#include "temp_folder.h"

namespace ferrova::upload {
namespace {

// A share and a staging folder side by side, as the server has them.
class StoreUploadTest : public ::testing::Test {
 protected:
  // Stages `content` (in `staging`, else the usual staging folder) and
  // describes it as the server would.
  http::UploadedFile Staged(const std::string& file_name,
                            const std::string& content,
                            const TempFolder* staging = nullptr) {
    if (staging == nullptr) staging = &staging_;
    std::string staged = "staged" + std::to_string(next_++);
    staging->Write(staged, content);
    http::UploadedFile file;
    file.field_name = "file";
    file.file_name = file_name;
    file.size = content.size();
    file.staged_path = staging->Path(staged);
    return file;
  }

  std::set<std::string> FilesBelow(const std::string& relative) const {
    std::set<std::string> names;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(share_.Path(relative))) {
      if (entry.is_regular_file()) {
        names.insert(platform::Utf8Path(
            entry.path().lexically_relative(share_.Path(relative))));
      }
    }
    return names;
  }

  TempFolder share_;
  TempFolder staging_;
  int next_ = 0;
};

TEST_F(StoreUploadTest, StoresIntoMappedFolderAndCreatesSubFolders) {
  struct Case {
    std::string mapped;  // below the share; "" is the share itself
    std::string file_name;
    std::string stored;  // below the share
  };
  const Case kCases[] = {
      {"", "a.txt", "a.txt"},
      {"docs/", "报告.pdf", "docs/报告.pdf"},
      {"", "photos/2023/a.jpg", "photos/2023/a.jpg"},
      {"new/deeper", "x\\y.bin", "new/deeper/x/y.bin"},
      {"", "../../escape.txt", ""},  // refused: nothing stored
  };
  for (const Case& c : kCases) {
    std::string content = "content of " + c.file_name;
    std::string mapped =
        c.mapped.empty() ? share_.str() : share_.Path(c.mapped);
    StoreUpload(Staged(c.file_name, content), "127.0.0.1", mapped);
    if (!c.stored.empty()) {
      EXPECT_EQ(share_.Read(c.stored), content) << "name: " << c.file_name;
    }
  }
  EXPECT_EQ(FilesBelow(""),
            (std::set<std::string>{"a.txt", "docs/报告.pdf",
                                   "photos/2023/a.jpg", "new/deeper/x/y.bin"}));
}

TEST_F(StoreUploadTest, NeverOverwrites) {
  for (const char* content : {"first", "second", "third"}) {
    StoreUpload(Staged("报告.pdf", content), "127.0.0.1", share_.Path("docs"));
  }
  EXPECT_EQ(share_.Read("docs/报告.pdf"), "first");
  EXPECT_EQ(share_.Read("docs/报告(1).pdf"), "second");
  EXPECT_EQ(share_.Read("docs/报告(2).pdf"), "third");
}

TEST_F(StoreUploadTest, CopiesExactlyTheGivenSize) {
  // Bigger than one 128 KiB piece, and not a multiple of it.
  std::string big(3 * 128 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = char(i * 131 % 251);
  StoreUpload(Staged("big.bin", big), "127.0.0.1", share_.str());
  EXPECT_EQ(share_.Read("big.bin"), big);

  http::UploadedFile file = Staged("head.bin", "0123456789");
  file.size = 4;
  StoreUpload(file, "127.0.0.1", share_.str());
  EXPECT_EQ(share_.Read("head.bin"), "0123");
}

TEST_F(StoreUploadTest, FailuresAreRaised) {
  share_.Write("file.txt", "keep");
  std::filesystem::create_directories(share_.Path("taken"));

  struct Case {
    const char* what;
    std::string mapped;
    std::string file_name;
  };
  const Case kCases[] = {
      {"a file where the target folder should be", share_.Path("file.txt"),
       "a.txt"},
      {"a file where a sub-folder should be", share_.str(), "file.txt/b.txt"},
  };
  for (const Case& c : kCases) {
    EXPECT_THROW(StoreUpload(Staged(c.file_name, "new"), "127.0.0.1", c.mapped),
                 std::system_error)
        << c.what;
  }
  EXPECT_EQ(share_.Read("file.txt"), "keep");
  EXPECT_EQ(FilesBelow(""), std::set<std::string>{"file.txt"});
}

// Anyone can make a folder of a name by uploading "report.pdf/x"; it must
// not block every later upload of report.pdf.
TEST_F(StoreUploadTest, FolderAtTheNameMovesTheUploadToTheNextNumber) {
  share_.Write("report.pdf/x", "inside");
  share_.Write("README/y", "inside");
  StoreUpload(Staged("report.pdf", "new"), "127.0.0.1", share_.str());
  StoreUpload(Staged("README", "new"), "127.0.0.1", share_.str());
  EXPECT_EQ(share_.Read("report(1).pdf"), "new");
  EXPECT_EQ(share_.Read("README(1)"), "new");
  EXPECT_EQ(FilesBelow(""),
            (std::set<std::string>{"report.pdf/x", "README/y", "report(1).pdf",
                                   "README(1)"}));
}

// A copy that fails leaves nothing under the name it was given, whatever
// the cause; files stored before it stay.
TEST_F(StoreUploadTest, FailedCopyRemovesItsPartialFile) {
  StoreUpload(Staged("short.bin", "complete"), "127.0.0.1", share_.str());

  http::UploadedFile short_file = Staged("short.bin", "abc");
  short_file.size = 10;  // the staged file ends early
  EXPECT_THROW(StoreUpload(short_file, "127.0.0.1", share_.str()),
               std::system_error);

  http::UploadedFile gone = Staged("gone.bin", "abc");
  std::filesystem::remove(gone.staged_path);
  EXPECT_THROW(StoreUpload(gone, "127.0.0.1", share_.str()), std::system_error);

  EXPECT_EQ(FilesBelow(""), std::set<std::string>{"short.bin"});
  EXPECT_EQ(share_.Read("short.bin"), "complete");
}

// The numbers one request has taken are not tried again, even when a name
// comes free meanwhile; one taken by someone else since is still skipped,
// because the claim itself decides.
TEST_F(StoreUploadTest, ARequestContinuesAfterTheNumbersItTook) {
  NextNumbers numbers;
  StoreUpload(Staged("a.txt", "0"), "127.0.0.1", share_.str(), &numbers);
  StoreUpload(Staged("a.txt", "1"), "127.0.0.1", share_.str(), &numbers);
  std::filesystem::remove(share_.Path("a.txt"));
  // Taken between the request's choice of a(2).txt and its claim.
  share_.Write("a(2).txt", "someone else");
  StoreUpload(Staged("a.txt", "3"), "127.0.0.1", share_.str(), &numbers);
  EXPECT_EQ(FilesBelow(""),
            (std::set<std::string>{"a(1).txt", "a(2).txt", "a(3).txt"}));
  EXPECT_EQ(share_.Read("a(1).txt"), "1");
  EXPECT_EQ(share_.Read("a(2).txt"), "someone else");
  EXPECT_EQ(share_.Read("a(3).txt"), "3");
  // Without the request's memory the freed name is found again.
  StoreUpload(Staged("a.txt", "fresh"), "127.0.0.1", share_.str());
  EXPECT_EQ(share_.Read("a.txt"), "fresh");
}

std::uint64_t Device(const std::string& path) {
  return platform::GetPathInfo(path).device;
}
std::uint64_t Inode(const std::string& path) {
  return platform::GetPathInfo(path).inode;
}

// On one file system the staged file is linked at the free name; from
// another it is copied. Both give the same bytes and the mode a file
// created in the share gets.
TEST_F(StoreUploadTest, LinkedOnOneFileSystemCopiedFromAnother) {
  ASSERT_EQ(Device(staging_.str()), Device(share_.str()));
  const std::string content(300 * 1024 + 5, 'x');
  http::UploadedFile near = Staged("same.bin", content);
  StoreUpload(near, "127.0.0.1", share_.str());
  EXPECT_EQ(share_.Read("same.bin"), content);
  EXPECT_EQ(Inode(share_.Path("same.bin")), Inode(near.staged_path))
      << "not linked";

  share_.Write("probe", "");
  const auto fresh =
      std::filesystem::status(share_.Path("probe")).permissions();
  EXPECT_EQ(std::filesystem::status(share_.Path("same.bin")).permissions(),
            fresh);

  std::unique_ptr<TempFolder> other;
  for (const char* base : {"/dev/shm", "/run"}) {
    std::error_code ec;
    if (std::filesystem::is_directory(base, ec) &&
        Device(base) != Device(share_.str())) {
      try {
        other = std::make_unique<TempFolder>(base);
        break;
      } catch (const std::exception&) {
      }
    }
  }
  if (!other) GTEST_SKIP() << "no writable folder on another file system";
  http::UploadedFile far = Staged("far.bin", content, other.get());
  StoreUpload(far, "127.0.0.1", share_.str());
  EXPECT_EQ(share_.Read("far.bin"), content);
  EXPECT_NE(Inode(share_.Path("far.bin")), Inode(far.staged_path));
  EXPECT_EQ(std::filesystem::status(share_.Path("far.bin")).permissions(),
            fresh);
}

// In a set-group-ID folder a created file takes the folder's group; the
// linked one must too, or the group sharing the folder cannot use it.
TEST_F(StoreUploadTest, LinkedFileTakesTheGroupOfASetGroupIdFolder) {
  constexpr gid_t kGroup = 4242;
  const std::string folder = share_.Path("team");
  std::filesystem::create_directories(folder);
  if (::chown(folder.c_str(), static_cast<uid_t>(-1), kGroup) != 0 ||
      ::chmod(folder.c_str(), 02775) != 0) {
    GTEST_SKIP() << "cannot give a folder another group here";
  }
  http::UploadedFile file = Staged("a.txt", "team work");
  StoreUpload(file, "127.0.0.1", folder);
  ASSERT_EQ(Inode(share_.Path("team/a.txt")), Inode(file.staged_path));
  share_.Write("team/probe", "");
  struct stat stored, probe;
  ASSERT_EQ(::stat(share_.Path("team/a.txt").c_str(), &stored), 0);
  ASSERT_EQ(::stat(share_.Path("team/probe").c_str(), &probe), 0);
  EXPECT_EQ(probe.st_gid, kGroup);
  EXPECT_EQ(stored.st_gid, probe.st_gid);
  EXPECT_EQ(stored.st_mode, probe.st_mode);
}

// A link in the share with the uploaded file's name is a taken name: the
// upload gets the next number and nothing is written through the link, not
// even to the missing target of a broken one.
TEST_F(StoreUploadTest, NeverWritesThroughALinkWithTheSameName) {
  TempFolder outside;
  outside.Write("target.txt", "outside");
  std::error_code ec;
  std::filesystem::create_symlink(outside.Path("target.txt"),
                                  share_.Path("to-file.txt"), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  std::filesystem::create_symlink(outside.Path("missing.txt"),
                                  share_.Path("broken.txt"));
  struct Case {
    const char* name;
    const char* stored;
  } cases[] = {
      {"to-file.txt", "to-file(1).txt"},
      {"broken.txt", "broken(1).txt"},
  };
  for (const Case& c : cases) {
    StoreUpload(Staged(c.name, "uploaded"), "127.0.0.1", share_.str());
    EXPECT_EQ(share_.Read(c.stored), "uploaded") << c.name;
    EXPECT_TRUE(std::filesystem::is_symlink(share_.Path(c.name))) << c.name;
  }
  EXPECT_EQ(outside.Read("target.txt"), "outside");
  EXPECT_FALSE(outside.Exists("missing.txt"));
}

TEST_F(StoreUploadTest, SimultaneousUploadsOfOneNameGetFilesOfTheirOwn) {
  constexpr int kThreads = 20;
  std::vector<http::UploadedFile> files;
  for (int i = 0; i < kThreads; ++i) {
    files.push_back(Staged("same.txt", "upload " + std::to_string(i)));
  }
  std::vector<std::thread> threads;
  std::vector<char> failed(kThreads, false);  // one byte per thread
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      try {
        StoreUpload(files[i], "127.0.0.1", share_.str());
      } catch (const std::exception&) {
        failed[i] = true;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_FALSE(failed[i]) << "thread " << i;

  std::set<std::string> expected_names{"same.txt"};
  for (int n = 1; n < kThreads; ++n) {
    expected_names.insert("same(" + std::to_string(n) + ").txt");
  }
  EXPECT_EQ(FilesBelow(""), expected_names);
  std::set<std::string> contents;
  for (const std::string& name : expected_names) {
    contents.insert(share_.Read(name));
  }
  ASSERT_EQ(contents.size(), std::size_t{kThreads});
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(contents.count("upload " + std::to_string(i)), 1u) << i;
  }
}

}  // namespace
}  // namespace ferrova::upload
