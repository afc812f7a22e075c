#include "upload/stored_name.h"

#include <cstddef>
#include <vector>

#include "platform/fs.h"
#include "text/path_segment.h"
#include "text/utf8.h"

namespace ferrova::upload {

std::optional<std::string> MakeStoredName(std::string_view file_name) {
  const std::string name = text::ReadUtf8(file_name);
  std::vector<std::string_view> kept;
  std::string_view rest = name;
  while (true) {
    std::size_t cut = rest.find_first_of("/\\");
    std::string_view segment = rest.substr(0, cut);
    if (text::IsRefusedSegment(segment)) return std::nullopt;
    if (!segment.empty() && segment != ".") kept.push_back(segment);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  if (kept.empty()) return std::nullopt;
  std::string joined;
  for (std::string_view segment : kept) {
    if (!joined.empty()) joined.push_back(platform::kSeparator);
    joined.append(segment);
  }
  return joined;
}

}  // namespace ferrova::upload
