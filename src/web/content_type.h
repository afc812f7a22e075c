#ifndef FERROVA_WEB_CONTENT_TYPE_H_
#define FERROVA_WEB_CONTENT_TYPE_H_

#include <string_view>

namespace ferrova::web {

// The download's Content-Type, chosen by the extension of a file name or
// path (letter case ignored for A-Z); "application/octet-stream" for any
// other extension or none. Never a charset parameter.
std::string_view ContentTypeOf(std::string_view name);

}  // namespace ferrova::web

#endif  // FERROVA_WEB_CONTENT_TYPE_H_
