// Free variants of a file path: a.txt, a(1).txt, a(2).txt, ...
#ifndef FERROVA_UPLOAD_UNIQUE_FILE_NAME_H_
#define FERROVA_UPLOAD_UNIQUE_FILE_NAME_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrova::upload {

// The numbered candidates for a path. The base is the folder part plus the
// name part up to its first "."; the extension runs from the name part's
// last "." to its end unless that "." is the name's first character. So
// archive.tar.gz gives archive(1).gz and .htaccess gives (1).
class NumberedNames {
 public:
  explicit NumberedNames(std::string_view path);

  // base + "(" + n + ")" + extension, for n >= 1.
  std::string Candidate(std::uint64_t n) const;

 private:
  std::string base_;
  std::string extension_;
};

// `path` itself when no file exists there, else the first numbered candidate
// at which no file exists. A folder does not count as a file. Only a test:
// it reserves nothing, so a creator that must not race uses exclusive
// creation over the same candidates instead.
std::string UniqueFileName(const std::string& path);

}  // namespace ferrova::upload

#endif  // FERROVA_UPLOAD_UNIQUE_FILE_NAME_H_
