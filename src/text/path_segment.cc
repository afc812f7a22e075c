#include "text/path_segment.h"

#include "platform/names.h"
#include "text/windows_names.h"

namespace ferrova::text {

bool IsRefusedSegment(std::string_view segment) {
  if (segment == "..") return true;
  if (segment.find_first_of(std::string_view(":\0", 2)) !=
      std::string_view::npos) {
    return true;
  }
  return platform::FileSystemHasWindowsNames() && IsWindowsSpecialName(segment);
}

bool HasRefusedSegment(std::string_view path) {
  while (true) {
    const std::size_t cut = path.find_first_of("/\\");
    if (IsRefusedSegment(path.substr(0, cut))) return true;
    if (cut == std::string_view::npos) return false;
    path.remove_prefix(cut + 1);
  }
}

}  // namespace ferrova::text
