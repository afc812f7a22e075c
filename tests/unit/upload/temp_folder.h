// A fresh folder under the system's temporary folder, removed with its
// contents when the test ends.
#ifndef FERROVA_TESTS_UNIT_UPLOAD_TEMP_FOLDER_H_
#define FERROVA_TESTS_UNIT_UPLOAD_TEMP_FOLDER_H_

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "platform/fs.h"

namespace ferrova::upload {

class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("ferrova-upload-test-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder as UTF-8 text, without trailing separator.
  std::string str() const { return platform::Utf8Path(path_); }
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

 private:
  std::filesystem::path path_;
};

}  // namespace ferrova::upload

#endif  // FERROVA_TESTS_UNIT_UPLOAD_TEMP_FOLDER_H_
