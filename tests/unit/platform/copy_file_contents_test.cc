#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "temp_folder.h"

namespace ferrova::platform {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies between folders on one file system and, where a second one is
// at hand (tmpfs at /dev/shm), across two, where the kernel copy is refused
// and the buffered loop does the work.
TEST(CopyFileContentsTest, CopiesExactlyCountBytesWithinAndAcrossFileSystems) {
  const TempFolder temp;
  const fs::path& tmp = temp.path();
  std::random_device random;
  std::vector<fs::path> sources{tmp / "src"};
  if (fs::is_directory("/dev/shm")) {
    sources.push_back(fs::path("/dev/shm") /
                      ("ferrova-copy-test-" + std::to_string(random())));
  }
  fs::create_directories(tmp / "dst");

  // Several 128 KiB pieces and a ragged end.
  std::string content(3 * 128 * 1024 + 17, '\0');
  std::mt19937 bytes(7);
  for (char& c : content) c = static_cast<char>(bytes());

  struct Case {
    std::uint64_t count;
    bool throws;  // the source ends before `count` bytes
  };
  const Case kCases[] = {
      {content.size(), false},    {128 * 1024, false}, {1, false}, {0, false},
      {content.size() + 1, true},
  };
  int n = 0;
  for (const fs::path& source_folder : sources) {
    fs::create_directories(source_folder);
    const fs::path source = source_folder / "staged";
    std::ofstream(source, std::ios::binary) << content;
    for (const Case& c : kCases) {
      SCOPED_TRACE(source.string() + " count " + std::to_string(c.count));
      const std::string target =
          Utf8Path(tmp / "dst" / ("out" + std::to_string(n++)));
      File from = OpenForReading(Utf8Path(source), nullptr);
      File to;
      ASSERT_EQ(CreateNewFile(target, &to), CreateResult::kCreated);
      if (c.throws) {
        EXPECT_THROW(CopyFileContents(from, to, c.count), std::system_error);
        to.Close();
        EXPECT_EQ(ReadAll(target), content);  // as far as it got
      } else {
        CopyFileContents(from, to, c.count);
        to.Close();
        EXPECT_EQ(ReadAll(target), content.substr(0, c.count));
      }
    }
    fs::remove_all(source_folder);
  }
}

}  // namespace
}  // namespace ferrova::platform
