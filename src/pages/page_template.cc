/*
 * Exposes the embedded head and tail byte arrays as views with explicit sizes, so nothing is
 * copied or scanned for a terminator.
 */
#include "pages/page_template.h"

#include "pages/embedded_page_head.h"
#include "pages/embedded_page_tail.h"

namespace ferrova::pages {

std::string_view PageHead() {
  return {reinterpret_cast<const char*>(embedded::page_head),
          embedded::page_head_size};
}

std::string_view PageTail() {
  return {reinterpret_cast<const char*>(embedded::page_tail),
          embedded::page_tail_size};
}

}  // namespace ferrova::pages
