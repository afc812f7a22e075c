#include "pages/page_template.h"

#include <cstddef>

namespace ferrova::embedded {
extern const unsigned char page_head[];
extern const std::size_t page_head_size;
extern const unsigned char page_tail[];
extern const std::size_t page_tail_size;
}  // namespace ferrova::embedded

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
