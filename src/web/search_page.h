// The rows of the search result page.
#ifndef FERROVA_WEB_SEARCH_PAGE_H_
#define FERROVA_WEB_SEARCH_PAGE_H_

#include <string>
#include <string_view>

namespace ferrova::web {

inline constexpr std::string_view kNoMatchRow =
    "<tr><td>找不到匹配的文件。</td></tr>";

// The path of `full_path` from the root of the share, with "/" between
// names: `root_folder` removed from its front, separators turned into "/".
// Always begins with "/", also for a root folder that ends in a separator.
std::string ShareLink(std::string_view root_folder, std::string_view full_path);

// Appends the result row and its CR LF for a file below `root_folder`, the
// row of a file in a listing; `time` and `size` are the texts of a search
// hit.
void AppendResultRow(std::string& page, std::string_view root_folder,
                     std::string_view full_path, std::string_view time,
                     std::string_view size);

}  // namespace ferrova::web

#endif  // FERROVA_WEB_SEARCH_PAGE_H_
