// The stored-name rules: how the file name a client sent becomes a path
// relative to the folder the upload goes into.
#ifndef FERROVA_UPLOAD_STORED_NAME_H_
#define FERROVA_UPLOAD_STORED_NAME_H_

#include <optional>
#include <string>
#include <string_view>

namespace ferrova::upload {

// The file name as sent (raw bytes) made into a relative path: read as
// UTF-8 (text::ReadUtf8, one "?" per malformed sequence), split at "/" and
// "\", empty and "." segments dropped, the rest joined with the platform
// separator. The last segment is the file's name, the ones before it are
// sub-folders. nullopt (the name is refused) when a segment is refused
// (text::IsRefusedSegment: "..", ":", NUL, names the file system treats
// specially), or nothing remains.
std::optional<std::string> MakeStoredName(std::string_view file_name);

}  // namespace ferrova::upload

#endif  // FERROVA_UPLOAD_STORED_NAME_H_
