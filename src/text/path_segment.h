// Refusal of path segments that could name something other than a plain
// entry below the folder they are joined to.
#ifndef FERROVA_TEXT_PATH_SEGMENT_H_
#define FERROVA_TEXT_PATH_SEGMENT_H_

#include <string_view>

namespace ferrova::text {

// True when one segment (no separator in it) must not be used as a name:
// it is "..", holds a ":" (drive letters, devices, streams) or a NUL, or is
// a name the file system takes for something else (on Windows: device
// names and names ending in "." or a blank, see IsWindowsSpecialName).
// Empty and "." segments are not refused here.
bool IsRefusedSegment(std::string_view segment);

// True when any segment of `path`, split at "/" and at "\" alike, is
// refused.
bool HasRefusedSegment(std::string_view path);

}  // namespace ferrova::text

#endif  // FERROVA_TEXT_PATH_SEGMENT_H_
