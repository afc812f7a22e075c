#include "platform/folder_scan.h"

namespace ferrova::platform {

// The enumeration has no handle to look entries up relative to, so each
// wanted entry gets the full look-up, which also follows junctions and links.
bool ForEachEntryWithInfo(
    const std::string& folder,
    const std::function<bool(const DirEntry&)>& wanted,
    const std::function<bool(const DirEntry&, const PathInfo&)>& visit) {
  std::string path = folder.empty() ? "." : folder;
  if (path.back() != '\\' && path.back() != '/') path.push_back('\\');
  const std::size_t base = path.size();
  return ForEachEntry(folder, [&](const DirEntry& entry) {
    if (!wanted(entry)) return true;
    path.resize(base);
    path.append(entry.name);
    return visit(entry, GetPathInfo(path));
  });
}

}  // namespace ferrova::platform
