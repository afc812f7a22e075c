// Free variants of a file path: a.txt, a(1).txt, a(2).txt, ...
#ifndef FERROVA_UPLOAD_UNIQUE_FILE_NAME_H_
#define FERROVA_UPLOAD_UNIQUE_FILE_NAME_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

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

// `path` itself when nothing exists there, else the first numbered candidate
// at which nothing exists. A folder takes a name as a file does: nothing
// could be stored over it. Only a test: it reserves nothing, so a creator
// that must not race uses exclusive creation over the same candidates.
std::string UniqueFileName(const std::string& path);

// Within one request, the number to try first for each path, so that many
// parts of one name do not try every taken candidate again. Only a hint:
// the exclusive creation at the candidate still decides. Not thread-safe.
class NextNumbers {
 public:
  // 0 stands for the path itself, n >= 1 for NumberedNames' candidate n.
  std::uint64_t First(const std::string& path) const;
  // `n` of `path` was taken by this request: later ones start after it.
  void Took(const std::string& path, std::uint64_t n);

 private:
  std::unordered_map<std::string, std::uint64_t> next_;
};

}  // namespace ferrova::upload

#endif  // FERROVA_UPLOAD_UNIQUE_FILE_NAME_H_
