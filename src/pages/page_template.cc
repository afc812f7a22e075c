#include "pages/page_template.h"

namespace ferrova::pages {

// Not built yet.
std::string_view PageHead() { return ""; }
std::string_view PageTail() { return ""; }

}  // namespace ferrova::pages
