// The path pipeline: decode the path field, refuse what could leave the
// root folder, join under the root.
#ifndef FERROVA_WEB_REQUEST_PATH_H_
#define FERROVA_WEB_REQUEST_PATH_H_

#include <optional>
#include <string>
#include <string_view>

namespace ferrova::web {

// Percent-decoding ("+" is a blank) and UTF-8 reading with "?" for every
// malformed sequence.
std::string DecodeRequestPath(std::string_view path_field);

// The configured root folder followed by the request path with "/" turned
// into the platform separator; nullopt when the path is refused (NUL, ":",
// not beginning with "/", a ".." segment at "/" or "\", or anything that
// would lead out of the root).
std::optional<std::string> MapToLocalPath(std::string_view request_path);

// What the mapped path would be, refused or not: the text log lines show.
std::string JoinUnderRoot(std::string_view request_path);

}  // namespace ferrova::web

#endif  // FERROVA_WEB_REQUEST_PATH_H_
