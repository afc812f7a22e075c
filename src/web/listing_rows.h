// The rows of listing and search pages, and append forms of the column
// helpers of web/listing_format.h: a page is written into one growing
// buffer without a temporary string per cell.
#ifndef FERROVA_WEB_LISTING_ROWS_H_
#define FERROVA_WEB_LISTING_ROWS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrova::web {

void AppendListingTime(std::string& out, std::int64_t mtime);
void AppendSizeInMB(std::string& out, double size_in_mb);
void AppendHtmlEscaped(std::string& out, std::string_view text);
void AppendLinkTarget(std::string& out, std::string_view path);

// One table row and its CR LF. `link_path` is the decoded path the link
// leads to and `name` the text shown; both are escaped here.
void AppendFolderRow(std::string& page, std::string_view link_path,
                     std::string_view name, std::int64_t mtime);
void AppendFileRow(std::string& page, std::string_view link_path,
                   std::string_view name, std::int64_t mtime,
                   std::uint64_t size);
// The same file row with its time and size already written out, as
// AppendListingTime and AppendSizeInMB write them.
void AppendFileRowTexts(std::string& page, std::string_view link_path,
                        std::string_view name, std::string_view time,
                        std::string_view size);

}  // namespace ferrova::web

#endif  // FERROVA_WEB_LISTING_ROWS_H_
