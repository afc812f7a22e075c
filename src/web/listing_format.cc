#include "web/listing_format.h"

namespace ferrova::web {

// Not built yet: placeholders that keep the program linking.
std::string FormatListingTime(std::int64_t) { return ""; }
std::string FileTypeLabel(std::string_view) { return ""; }
double SizeInMB(std::uint64_t) { return 0.1; }
std::string FormatSizeInMB(double) { return "0.1"; }
std::string HtmlEscape(std::string_view text) { return std::string(text); }
std::string LinkTarget(std::string_view path) { return std::string(path); }

}  // namespace ferrova::web
