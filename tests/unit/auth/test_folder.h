// A fresh folder below the system's temporary folder, removed with the test.
#ifndef FERROVA_TESTS_UNIT_AUTH_TEST_FOLDER_H_
#define FERROVA_TESTS_UNIT_AUTH_TEST_FOLDER_H_

#include <filesystem>
#include <string>
#include <vector>

#include "auth/session_store.h"
#include "platform/fs.h"

namespace ferrova::auth {

class TestFolder {
 public:
  TestFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("ferrova-auth-test-" + NewSessionIdentifier())) {
    std::filesystem::create_directories(path_);
  }
  ~TestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  // UTF-8, ending in a separator, as the program temporary folder does.
  std::string str() const {
    return platform::Utf8Path(path_) + platform::kSeparator;
  }
  const std::filesystem::path& path() const { return path_; }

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

}  // namespace ferrova::auth

#endif  // FERROVA_TESTS_UNIT_AUTH_TEST_FOLDER_H_
