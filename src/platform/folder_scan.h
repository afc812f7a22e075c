// Folder enumeration together with each entry's look-up, made relative to
// the open folder so that the folder's own path is not walked again for
// every entry.
#ifndef FERROVA_PLATFORM_FOLDER_SCAN_H_
#define FERROVA_PLATFORM_FOLDER_SCAN_H_

#include <functional>
#include <string>

#include "platform/fs.h"

namespace ferrova::platform {

// Like ForEachEntry: every entry of `folder` in the system's order, "." and
// ".." left out. For each entry `wanted` accepts, the entry is looked up as
// GetPathInfo(folder + separator + name) would (following links; a broken
// link does not exist) and `visit` gets both; `visit` returns false to stop.
// Returns false when the folder cannot be enumerated at all.
bool ForEachEntryWithInfo(
    const std::string& folder,
    const std::function<bool(const DirEntry&)>& wanted,
    const std::function<bool(const DirEntry&, const PathInfo&)>& visit);

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_FOLDER_SCAN_H_
