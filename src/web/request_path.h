// The path pipeline: decode the path field, refuse what could leave the
// root folder, join under the root.
#ifndef FERROVA_WEB_REQUEST_PATH_H_
#define FERROVA_WEB_REQUEST_PATH_H_

#include <optional>
#include <string>
#include <string_view>

namespace ferrova::web {

// Percent-decoding ("+" is a blank, "%%" is one "%") and UTF-8 reading with
// one "?" for every malformed sequence (text::ReadUtf8).
std::string DecodeRequestPath(std::string_view path_field);

// The root folder followed by the request path with "/" turned into the
// platform separator; nullopt when the path is refused (NUL, ":", not
// beginning with "/", a ".." segment at "/" or "\", or anything that would
// lead out of the root).
std::optional<std::string> MapToLocalPath(std::string_view root,
                                          std::string_view request_path);

// The single steps of the pipeline above.

// True when a request path must not be mapped: it is neither empty nor
// begins with "/", or one of its segments, split at both "/" and "\", is
// refused (text::IsRefusedSegment: "..", ":", NUL, names the file system
// treats specially).
bool IsRefusedRequestPath(std::string_view request_path);

// `root` followed by the request path with "/" turned into the platform
// separator: what the mapped path is or, refused, would be (the text log
// lines show). A root that already ends in a separator (the file system's
// root) does not get a second one.
std::string JoinUnderRoot(std::string_view root, std::string_view request_path);

// True when `path` is `root` or lies below it once both are lexically
// normalised ("." segments and repeated separators dropped, ".." applied),
// compared segment by segment. Touches no file.
bool LiesWithin(std::string_view root, std::string_view path);

}  // namespace ferrova::web

#endif  // FERROVA_WEB_REQUEST_PATH_H_
