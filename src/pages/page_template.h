// The fixed page head and tail around listing and search rows: the same
// bytes for every page, each line ended by CR LF.
#ifndef FERROVA_PAGES_PAGE_TEMPLATE_H_
#define FERROVA_PAGES_PAGE_TEMPLATE_H_

#include <string_view>

namespace ferrova::pages {

std::string_view PageHead();
std::string_view PageTail();

}  // namespace ferrova::pages

#endif  // FERROVA_PAGES_PAGE_TEMPLATE_H_
