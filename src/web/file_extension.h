// The extension rule shared by the type column and the download content
// types.
#ifndef FERROVA_WEB_FILE_EXTENSION_H_
#define FERROVA_WEB_FILE_EXTENSION_H_

#include <string_view>

namespace ferrova::web {

// From the last "." of the name to its end, the dot included, when that "."
// follows the last path separator and is not the first character of the
// name (".profile" has none). Empty when there is none; "notes." gives ".".
std::string_view ExtensionOf(std::string_view name);

}  // namespace ferrova::web

#endif  // FERROVA_WEB_FILE_EXTENSION_H_
