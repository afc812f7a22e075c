/*
 * Builds a search result row from a full local path: the link is the path relative to the root,
 * the shown name its last segment.
 */
#include "web/search_page.h"

#include "platform/fs.h"
#include "web/listing_format.h"

namespace ferrova::web {

std::string ShareLink(std::string_view root_folder,
                      std::string_view full_path) {
  std::string_view rest = full_path;
  // With root "/srv/share", "/srv/share/a/b.txt" leaves "/a/b.txt". A path that does not start
  // with the root is kept whole.
  if (rest.starts_with(root_folder)) rest.remove_prefix(root_folder.size());
  std::string link;
  link.reserve(rest.size() + 1);
  // A root folder such as "/" keeps its separator, so the rest lacks one.
  if (rest.empty() || rest.front() != platform::kSeparator) link.push_back('/');
  for (char c : rest) link.push_back(c == platform::kSeparator ? '/' : c);
  return link;
}

void AppendResultRow(std::string& page, std::string_view root_folder,
                     std::string_view full_path, std::string_view time,
                     std::string_view size) {
  std::string_view name = full_path;
  std::size_t last = name.rfind(platform::kSeparator);
  // Without a separator the whole path serves as the name.
  if (last != std::string_view::npos) name.remove_prefix(last + 1);
  AppendFileRowTexts(page, ShareLink(root_folder, full_path), name, time, size);
}

}  // namespace ferrova::web
