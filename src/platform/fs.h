// File-system facilities. All paths are UTF-8 text in the platform's own
// form; kSeparator is its separator.
#ifndef FERROVA_PLATFORM_FS_H_
#define FERROVA_PLATFORM_FS_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace ferrova::platform {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// UTF-8 text to a filesystem path and back, without the narrow code page.
std::filesystem::path FsPath(std::string_view utf8);
std::string Utf8Path(const std::filesystem::path& path);

// What a folder enumeration reports for one entry without a further look-up.
enum class EntryKind {
  kFile,
  kFolder,
  kLink,     // a symbolic link (or reparse point): test it with GetPathInfo
  kUnknown,  // the enumeration did not say: test it with GetPathInfo
};

struct DirEntry {
  std::string name;  // never "." or ".."
  EntryKind kind = EntryKind::kUnknown;
  bool hidden = false;  // POSIX: the name begins with "."
  bool system = false;  // POSIX: never
};

// Calls `visit` for every entry of `folder` in the order the system returns
// them, "." and ".." left out. `visit` returns false to stop early. Returns
// false when the folder cannot be enumerated at all.
bool ForEachEntry(const std::string& folder,
                  const std::function<bool(const DirEntry&)>& visit);

struct PathInfo {
  bool exists = false;
  bool is_folder = false;
  std::int64_t mtime = 0;  // seconds since 1970-01-01 UTC
  std::uint64_t size = 0;
  std::uint64_t device = 0;  // with inode: identifies a folder on the way
  std::uint64_t inode = 0;
};

// Follows symbolic links; a broken link does not exist.
PathInfo GetPathInfo(const std::string& path);
inline bool IsFolder(const std::string& path) {
  PathInfo info = GetPathInfo(path);
  return info.exists && info.is_folder;
}
// Anything that exists and is not a folder.
inline bool IsFile(const std::string& path) {
  PathInfo info = GetPathInfo(path);
  return info.exists && !info.is_folder;
}

// Like ForEachEntry: every entry of `folder` in the system's order, "." and
// ".." left out. For each entry `wanted` accepts, the entry is looked up as
// GetPathInfo(folder + separator + name) would (following links; a broken
// link does not exist), relative to the open folder so that its path is not
// walked again for every entry, and `visit` gets both; `visit` returns false
// to stop. Where the enumeration itself reports an entry (Windows, no link),
// device and inode are left 0. Returns false when the folder cannot be
// enumerated at all.
bool ForEachEntryWithInfo(
    const std::string& folder,
    const std::function<bool(const DirEntry&)>& wanted,
    const std::function<bool(const DirEntry&, const PathInfo&)>& visit);

// Creates the folder and its missing parents. Returns false on failure.
bool CreateFolders(const std::string& path);
// Creates one folder level. Returns false on failure (an existing one too).
bool CreateFolder(const std::string& path);
// Deletes a file (a symbolic link is deleted itself). False on failure.
bool RemoveFile(const std::string& path);
// Renames without ever replacing an existing target. False on failure.
bool RenameNoReplace(const std::string& from, const std::string& to);
// Renames over an existing target in one step: a reader sees the old file or
// the new one, never neither. False on failure.
bool RenameReplacing(const std::string& from, const std::string& to);
// Deletes every file in the tree below `folder`, keeping the folders. Never
// enters a symbolic link: a link is deleted like a file. Failures are skipped.
void DeleteFilesBelow(const std::string& folder);

// The current directory, absolute, without trailing separator (except for
// the root "/" or a drive root "C:\").
std::string CurrentDirectory();
// The running executable's full path.
std::string ExecutablePath();
// The user's temporary folder: TEMP, else TMP (POSIX: else TMPDIR, else /tmp).
std::string UserTempFolder();
// Creates (if needed) and checks the program's own folder inside `user_temp`
// and returns it with a trailing separator. POSIX: "ferrova-<uid>", mode
// 0700, refused when it is a symbolic link or belongs to another user.
// Throws std::runtime_error with a message for the console.
std::string PrepareProgramTempFolder(const std::string& user_temp);

// The calling thread's last operating-system error code (errno on POSIX).
int LastErrorCode();

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_FS_H_
