/*
 * Finds a free path by putting a number before the extension and testing each variant on disk.
 * NumberedNames splits the path once and builds each variant from the pieces, while NextNumbers
 * keeps a starting number per path.
 */
#include "upload/unique_file_name.h"

#include "platform/fs.h"

namespace ferrova::upload {

NumberedNames::NumberedNames(std::string_view path) {
  std::size_t slash = path.rfind(platform::kSeparator);
  std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view name = path.substr(name_start);
  std::size_t first_dot = name.find('.');
  std::size_t last_dot = name.rfind('.');
  // With "/" as separator, "up/a.b.txt" has name_start 3 and first_dot 1, so the base is "up/a";
  // the middle ".b" lands in neither piece.
  base_ = std::string(path.substr(
      0, name_start +
             (first_dot == std::string_view::npos ? name.size() : first_dot)));
  if (last_dot != std::string_view::npos && last_dot != 0) {
    extension_ = std::string(name.substr(last_dot));
  }
}

std::string NumberedNames::Candidate(std::uint64_t n) const {
  return base_ + "(" + std::to_string(n) + ")" + extension_;
}

std::string UniqueFileName(const std::string& path) {
  if (!platform::GetPathInfo(path).exists) return path;
  NumberedNames names(path);
  for (std::uint64_t n = 1;; ++n) {
    std::string candidate = names.Candidate(n);
    if (!platform::GetPathInfo(candidate).exists) return candidate;
  }
}

std::uint64_t NextNumbers::First(const std::string& path) const {
  auto found = next_.find(path);
  return found == next_.end() ? 0 : found->second;
}

void NextNumbers::Took(const std::string& path, std::uint64_t n) {
  std::uint64_t& next = next_[path];
  // The start never moves back: once 5 was taken, a later 2 leaves it at 6.
  if (n + 1 > next) next = n + 1;
}

}  // namespace ferrova::upload
