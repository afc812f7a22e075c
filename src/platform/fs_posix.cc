#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/fs.h"
#include "platform/os_error.h"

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

PathInfo InfoOf(const struct stat& st) {
  PathInfo info;
  info.exists = true;
  info.is_folder = S_ISDIR(st.st_mode);
  info.mtime = static_cast<std::int64_t>(st.st_mtime);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  return info;
}

struct CloseFolder {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
// An open folder, closed also when a visit throws.
using OpenFolder = std::unique_ptr<DIR, CloseFolder>;

// The one folder read behind both enumerations: `visit` gets each entry
// and the open folder's descriptor, and returns false to stop.
template <class Visit>
bool ReadFolder(const std::string& folder, Visit visit) {
  OpenFolder dir(::opendir(folder.empty() ? "." : folder.c_str()));
  if (dir == nullptr) return false;
  const int dir_fd = ::dirfd(dir.get());
  DirEntry entry;
  while (struct dirent* d = ::readdir(dir.get())) {
    const char* name = d->d_name;
    if (name[0] == '.' &&
        (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
      continue;
    }
    entry.name.assign(name);
    entry.kind = KindOf(d->d_type);
    entry.hidden = name[0] == '.';
    entry.system = false;
    if (!visit(entry, dir_fd)) break;
  }
  return true;
}

std::string WithSeparator(const std::string& folder) {
  if (!folder.empty() && folder.back() == '/') return folder;
  return folder + "/";
}

}  // namespace

bool ForEachEntry(const std::string& folder,
                  const std::function<bool(const DirEntry&)>& visit) {
  return ReadFolder(folder,
                    [&](const DirEntry& entry, int) { return visit(entry); });
}

bool ForEachEntryWithInfo(
    const std::string& folder,
    const std::function<bool(const DirEntry&)>& wanted,
    const std::function<bool(const DirEntry&, const PathInfo&)>& visit) {
  return ReadFolder(folder, [&](const DirEntry& entry, int dir_fd) {
    if (!wanted(entry)) return true;
    PathInfo info;
    struct stat st;
    if (::fstatat(dir_fd, entry.name.c_str(), &st, 0) == 0) {
      info = InfoOf(st);
    }
    return visit(entry, info);
  });
}

PathInfo GetPathInfo(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return PathInfo{};
  return InfoOf(st);
}

bool CreateFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(FsPath(path), ec);
  return !ec && IsFolder(path);
}

bool CreateFolder(const std::string& path) {
  return ::mkdir(path.c_str(), 0777) == 0;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RenameNoReplace(const std::string& from, const std::string& to) {
  // renameat2 with RENAME_NOREPLACE is atomic; file systems without it get
  // link + unlink, which also never replaces.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

void DeleteFilesBelow(const std::string& folder) {
  // The folder is read whole and closed before anything is deleted or
  // entered, so that a deep tree holds one open folder at a time and no
  // deletion changes a folder while it is read.
  std::vector<DirEntry> entries;
  ForEachEntry(folder, [&](const DirEntry& entry) {
    entries.push_back(entry);
    return true;
  });
  const std::string base = WithSeparator(folder);
  for (const DirEntry& entry : entries) {
    std::string full = base + entry.name;
    // The entry's own kind, as lstat gives it: a link is never entered, only
    // deleted. Only where the folder read did not say is it looked up.
    bool is_folder = entry.kind == EntryKind::kFolder;
    if (entry.kind == EntryKind::kUnknown) {
      struct stat st;
      is_folder = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_folder) {
      DeleteFilesBelow(full);
    } else {
      ::unlink(full.c_str());
    }
  }
}

std::string CurrentDirectory() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::current_path(ec);
  if (ec) return ".";
  return Utf8Path(p);
}

std::string ExecutablePath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return Utf8Path(p);
}

std::string UserTempFolder() {
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
    const char* value = ::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "/tmp";
}

std::string PrepareProgramTempFolder(const std::string& user_temp) {
  std::string folder =
      WithSeparator(user_temp) + "ferrova-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("无法创建临时文件夹 " + folder + ": " +
                             OsErrorCategory().message(errno));
  }
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) {
    throw std::runtime_error("无法访问临时文件夹 " + folder + ": " +
                             OsErrorCategory().message(errno));
  }
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
    throw std::runtime_error("临时文件夹 " + folder +
                             " 不是一个普通文件夹（可能是符号链接），拒绝使用");
  }
  if (st.st_uid != ::getuid()) {
    throw std::runtime_error("临时文件夹 " + folder +
                             " 属于其他用户，拒绝使用");
  }
  if ((st.st_mode & 0777) != 0700) ::chmod(folder.c_str(), 0700);
  return folder + "/";
}

int LastErrorCode() { return errno; }

}  // namespace ferrova::platform
