/*
 * Lists a folder with readdir and lets the caller filter on name and kind before any stat is paid
 * for. Entries that pass are looked up through the open folder's descriptor and handed on with the
 * result. One DirEntry is refilled for each entry, so a callback must copy what it wants to keep.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/folder_scan.h"

namespace ferrova::platform {
namespace {

EntryKind KindOf(unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return EntryKind::kFile;
    case DT_DIR:
      return EntryKind::kFolder;
    case DT_LNK:
      return EntryKind::kLink;
    case DT_UNKNOWN:
      return EntryKind::kUnknown;
    default:
      // Devices, pipes, sockets: they exist and are not folders.
      return EntryKind::kFile;
  }
}

}  // namespace

bool ForEachEntryWithInfo(
    const std::string& folder,
    const std::function<bool(const DirEntry&)>& wanted,
    const std::function<bool(const DirEntry&, const PathInfo&)>& visit) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return false;
  const int dir_fd = ::dirfd(dir);
  DirEntry entry;
  while (struct dirent* d = ::readdir(dir)) {
    const char* name = d->d_name;
    if (name[0] == '.' &&
        (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
      continue;
    }
    entry.name.assign(name);
    entry.kind = KindOf(d->d_type);
    entry.hidden = name[0] == '.';
    entry.system = false;
    if (!wanted(entry)) continue;
    PathInfo info;
    struct stat st;
    // Flag 0 follows links, so a broken link fails here and is still visited, with exists left
    // false.
    if (::fstatat(dir_fd, name, &st, 0) == 0) {
      info.exists = true;
      info.is_folder = S_ISDIR(st.st_mode);
      info.mtime = static_cast<std::int64_t>(st.st_mtime);
      info.size = static_cast<std::uint64_t>(st.st_size);
      info.device = static_cast<std::uint64_t>(st.st_dev);
      info.inode = static_cast<std::uint64_t>(st.st_ino);
    }
    if (!visit(entry, info)) break;
  }
  ::closedir(dir);
  // Also reached when visit stopped the loop early; false is returned only when opendir failed.
  return true;
}

}  // namespace ferrova::platform
