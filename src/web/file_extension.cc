/*
 * Cuts the extension out of a name or path as a view into the caller's text.
 */
#include "web/file_extension.h"

#include "platform/fs.h"

namespace ferrova::web {

std::string_view ExtensionOf(std::string_view name) {
  std::size_t name_start = 0;
  for (std::size_t i = name.size(); i > 0; --i) {
    char c = name[i - 1];
    if (c == '/' || c == platform::kSeparator) {
      name_start = i;
      break;
    }
  }
  std::size_t dot = name.rfind('.');
  // In "a.b/c" the dot at 1 lies before name_start 4, so the result is empty.
  if (dot == std::string_view::npos || dot <= name_start) return {};
  return name.substr(dot);
}

}  // namespace ferrova::web
