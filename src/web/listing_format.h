// The date, type and size columns of listing and search rows, and the rows
// themselves. The append forms write a page into one growing buffer without
// a temporary string per cell.
#ifndef FERROVA_WEB_LISTING_FORMAT_H_
#define FERROVA_WEB_LISTING_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ferrova::web {

// Local time in the locale's short date and long time; the date alone at
// exactly 00:00:00. `mtime` is seconds since 1970 UTC.
std::string FormatListingTime(std::int64_t mtime);
// The type column for a file name or path: a table label, or the extension
// as it stands in the name (a view into either; not escaped).
std::string_view FileTypeLabel(std::string_view name);
// Size in MiB, at least 0.1, rounded to one decimal, halves to even.
double SizeInMB(std::uint64_t size);
// SizeInMB as rows write it: up to 15 significant digits, no trailing zeros,
// the locale's decimal separator.
std::string FormatSizeInMB(double size_in_mb);

// Page bytes per row beyond its link and name (the fixed pieces, date, type
// and size), so that a page is sized once for the rows to come.
inline constexpr std::size_t kRowSpace = 192;

// Append forms of the helpers above, and the rows.
void AppendListingTime(std::string& out, std::int64_t mtime);
void AppendSizeInMB(std::string& out, double size_in_mb);
// "&", "<", ">" and the double quote as character references.
void AppendHtmlEscaped(std::string& out, std::string_view text);
// A link target: as AppendHtmlEscaped, then "#", "?", "%", "+" and the
// backslash as %23, %3F, %25, %2B, %5C, control characters (U+0000-U+001F,
// U+007F) and blanks at the start or end of a name (between two "/") as %XX,
// and a leading "//" as "/%2F"; every other character as it is.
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

#endif  // FERROVA_WEB_LISTING_FORMAT_H_
