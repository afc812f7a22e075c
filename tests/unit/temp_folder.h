// A fresh folder below the system's temporary folder, removed with its
// contents when the test ends.
#ifndef FERROVA_TESTS_UNIT_TEMP_FOLDER_H_
#define FERROVA_TESTS_UNIT_TEMP_FOLDER_H_

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fs.h"

namespace ferrova {

class TempFolder {
 public:
  TempFolder() : TempFolder(std::filesystem::temp_directory_path()) {}
  // The fresh folder below `base` instead (another file system, say).
  explicit TempFolder(const std::filesystem::path& base) {
    std::random_device random;
    path_ = base / ("ferrova-unit-test-" + std::to_string(random()) + "-" +
                    std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder as UTF-8 text, without trailing separator.
  std::string str() const { return platform::Utf8Path(path_); }
  // UTF-8, ending in a separator, as the program's own folders are given.
  std::string WithSeparator() const { return str() + platform::kSeparator; }
  // `relative` (UTF-8, "/" between names) below the folder.
  std::string Path(const std::string& relative) const {
    return platform::Utf8Path(path_ / platform::FsPath(relative));
  }

  void Write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::path p = path_ / platform::FsPath(relative);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& relative) const {
    std::ifstream in(path_ / platform::FsPath(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& relative) const {
    return std::filesystem::exists(path_ / platform::FsPath(relative));
  }

  // Names of all files below the folder, relative to it.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(path_)) {
      if (!entry.is_directory()) {
        names.push_back(
            platform::Utf8Path(std::filesystem::relative(entry.path(), path_)));
      }
    }
    return names;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace ferrova

#endif  // FERROVA_TESTS_UNIT_TEMP_FOLDER_H_
