// The date, type and size columns of listing and search rows.
#ifndef FERROVA_WEB_LISTING_FORMAT_H_
#define FERROVA_WEB_LISTING_FORMAT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrova::web {

// Local time in the locale's short date and long time; the date alone at
// exactly 00:00:00. `mtime` is seconds since 1970 UTC.
std::string FormatListingTime(std::int64_t mtime);
// The type column for a file name or path.
std::string FileTypeLabel(std::string_view name);
// Size in MiB, at least 0.1, rounded to one decimal, halves to even.
double SizeInMB(std::uint64_t size);
// SizeInMB as rows write it: up to 15 significant digits, no trailing zeros,
// the locale's decimal separator.
std::string FormatSizeInMB(double size_in_mb);

// "&", "<", ">" and the double quote as character references.
std::string HtmlEscape(std::string_view text);
// A link target: HtmlEscape, then "#", "?", "%", "+" and the backslash as
// %23, %3F, %25, %2B, %5C, control characters (U+0000-U+001F, U+007F) and
// blanks at the start or end of a name (between two "/") as %XX, and a
// leading "//" as "/%2F"; every other character as it is.
std::string LinkTarget(std::string_view path);

}  // namespace ferrova::web

#endif  // FERROVA_WEB_LISTING_FORMAT_H_
