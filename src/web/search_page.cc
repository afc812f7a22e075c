#include "web/search_page.h"

#include "platform/fs.h"
#include "web/listing_format.h"

namespace ferrova::web {

std::string ShareLink(std::string_view root_folder,
                      std::string_view full_path) {
  std::string_view rest = full_path;
  if (rest.starts_with(root_folder)) rest.remove_prefix(root_folder.size());
  std::string link;
  link.reserve(rest.size() + 1);
  // A root folder such as "/" keeps its separator, so the rest lacks one.
  if (rest.empty() || rest.front() != platform::kSeparator) link.push_back('/');
  for (char c : rest) link.push_back(c == platform::kSeparator ? '/' : c);
  return link;
}

std::string ResultRow(std::string_view root_folder, std::string_view full_path,
                      std::string_view time, std::string_view size) {
  std::string_view name = full_path;
  std::size_t last = name.rfind(platform::kSeparator);
  if (last != std::string_view::npos) name.remove_prefix(last + 1);
  std::string row = "<tr><td><a href=\"";
  row += LinkTarget(ShareLink(root_folder, full_path));
  row += "\" target=\"_blank\">";
  row += HtmlEscape(name);
  row += "</a></td><td>";
  row += time;
  row += "</td><td>";
  // The label is the extension as it stands in the name, so it is escaped
  // like the name: a name may carry markup after its last dot.
  row += HtmlEscape(FileTypeLabel(full_path));
  row += "</td><td style=\"text-align: center;\">";
  row += size;
  row += " MB</td></tr>";
  return row;
}

}  // namespace ferrova::web
