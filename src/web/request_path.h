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

// The root folder followed by the request path with "/" turned into the
// platform separator; nullopt when the path is refused (NUL, ":", not
// beginning with "/", a ".." segment at "/" or "\", or anything that would
// lead out of the root).
std::optional<std::string> MapToLocalPath(std::string_view root,
                                          std::string_view request_path);

// The single steps of the pipeline above.

// "%" and two hex digits (either case) become their byte, "%%" becomes "%",
// "+" a blank. A "%" that starts neither stays as it stands, so no byte is
// invented. The result may be any bytes.
std::string PercentDecode(std::string_view text);

// Reads bytes as UTF-8: each malformed or truncated sequence (a stray
// continuation byte, an overlong form, an encoded surrogate, a code point
// beyond U+10FFFF) becomes one "?". The result is always valid UTF-8.
std::string ReadUtf8(std::string_view bytes);

// True when a request path must not be mapped: it holds a NUL or a ":", is
// neither empty nor begins with "/", or has a segment ".." or one the file
// system treats specially (platform::IsSpecialName; segments split at both
// "/" and "\").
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
