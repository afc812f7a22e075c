#include <stdlib.h>
#include <windows.h>

#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/win_text.h"

namespace ferrova::platform {
namespace {

// 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDifference = 116444736000000000LL;

std::int64_t UnixSeconds(const FILETIME& ft) {
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  return (static_cast<std::int64_t>(u.QuadPart) - kEpochDifference) / 10000000;
}

std::string WithSeparator(const std::string& folder) {
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) {
    return folder;
  }
  return folder + "\\";
}

struct CloseSearch {
  void operator()(HANDLE h) const { ::FindClose(h); }
};
// An open folder search, closed also when a visit throws.
using FolderSearch = std::unique_ptr<void, CloseSearch>;

// The one folder read behind both enumerations: `visit` gets each entry and
// what the enumeration reported for it, and returns false to stop.
template <class Visit>
bool ReadFolder(const std::string& folder, Visit visit) {
  std::wstring pattern =
      WidePath(WithSeparator(folder.empty() ? "." : folder) + "*");
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return false;
  const FolderSearch search(h);
  DirEntry entry;
  do {
    const wchar_t* name = data.cFileName;
    if (name[0] == L'.' &&
        (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) {
      continue;
    }
    entry.name = Narrow(name);
    const DWORD attributes = data.dwFileAttributes;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      entry.kind = EntryKind::kLink;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      entry.kind = EntryKind::kFolder;
    } else {
      entry.kind = EntryKind::kFile;
    }
    entry.hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    entry.system = (attributes & FILE_ATTRIBUTE_SYSTEM) != 0;
    if (!visit(entry, data)) break;
  } while (::FindNextFileW(h, &data));
  return true;
}

}  // namespace

bool ForEachEntry(const std::string& folder,
                  const std::function<bool(const DirEntry&)>& visit) {
  return ReadFolder(folder,
                    [&](const DirEntry& entry, const WIN32_FIND_DATAW&) {
                      return visit(entry);
                    });
}

bool ForEachEntryWithInfo(
    const std::string& folder,
    const std::function<bool(const DirEntry&)>& wanted,
    const std::function<bool(const DirEntry&, const PathInfo&)>& visit) {
  const std::string base = WithSeparator(folder.empty() ? "." : folder);
  return ReadFolder(
      folder, [&](const DirEntry& entry, const WIN32_FIND_DATAW& data) {
        if (!wanted(entry)) return true;
        PathInfo info;
        if (entry.kind == EntryKind::kLink) {
          // The enumeration describes the link itself; its target decides.
          info = GetPathInfo(base + entry.name);
        } else {
          // Everything but the file's identity comes with the enumeration.
          info.exists = true;
          info.is_folder = entry.kind == EntryKind::kFolder;
          info.mtime = UnixSeconds(data.ftLastWriteTime);
          info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                      data.nFileSizeLow;
        }
        return visit(entry, info);
      });
}

PathInfo GetPathInfo(const std::string& path) {
  PathInfo info;
  // Opening the path follows links and junctions, as the POSIX stat does.
  HANDLE h = ::CreateFileW(
      WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return info;
  BY_HANDLE_FILE_INFORMATION data;
  if (::GetFileInformationByHandle(h, &data)) {
    info.exists = true;
    info.is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.mtime = UnixSeconds(data.ftLastWriteTime);
    info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                data.nFileSizeLow;
    info.device = data.dwVolumeSerialNumber;
    info.inode = (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) |
                 data.nFileIndexLow;
  }
  ::CloseHandle(h);
  return info;
}

bool CreateFolders(const std::string& path) {
  // Level by level rather than with the C++ library's call, which takes the
  // path in its plain form and so stops at 248 characters. The missing
  // folders are found going up, then made going down.
  std::vector<std::string> missing;
  std::string folder = path;
  for (;;) {
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) {
      folder.pop_back();
    }
    // Up to an existing folder, or a drive ("C:"), which is never made.
    if (folder.empty() || folder.back() == ':') break;
    if (IsFolder(folder)) {
      if (missing.empty()) return true;  // there already: no second look-up
      break;
    }
    missing.push_back(folder);
    const std::size_t cut = folder.find_last_of("\\/");
    if (cut == std::string::npos) break;
    folder.resize(cut);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    ::CreateDirectoryW(WidePath(*it).c_str(), nullptr);
  }
  return IsFolder(path);
}

bool CreateFolder(const std::string& path) {
  return ::CreateDirectoryW(WidePath(path).c_str(), nullptr) != 0;
}

bool RemoveFile(const std::string& path) {
  return ::DeleteFileW(WidePath(path).c_str()) != 0;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target makes it fail.
  return ::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), 0) != 0;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
  return ::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0;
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
    if (entry.kind == EntryKind::kFolder) {
      DeleteFilesBelow(full);
    } else if (entry.kind == EntryKind::kLink) {
      // A junction or folder link is removed, never entered.
      std::wstring wide = WidePath(full);
      if (!::DeleteFileW(wide.c_str())) ::RemoveDirectoryW(wide.c_str());
    } else {
      std::wstring wide = WidePath(full);
      ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
      ::DeleteFileW(wide.c_str());
    }
  }
}

std::string CurrentDirectory() {
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring buffer(n, L'\0');
  n = ::GetCurrentDirectoryW(n, buffer.data());
  buffer.resize(n);
  return Narrow(buffer);
}

std::string ExecutablePath() {
  std::wstring buffer(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(),
                                 static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return Narrow(buffer);
}

std::string UserTempFolder() {
  for (const wchar_t* name : {L"TEMP", L"TMP"}) {
    const wchar_t* value = ::_wgetenv(name);
    if (value != nullptr && value[0] != L'\0') return Narrow(value);
  }
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  std::string folder = Narrow(std::wstring_view(buffer, n));
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  return folder;
}

std::string PrepareProgramTempFolder(const std::string& user_temp) {
  std::string folder = WithSeparator(user_temp) + "ferrova";
  if (!::CreateDirectoryW(WidePath(folder).c_str(), nullptr) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS) {
    throw std::runtime_error(
        "无法创建临时文件夹 " + folder + ": " +
        OsErrorCategory().message(static_cast<int>(::GetLastError())));
  }
  DWORD attributes = ::GetFileAttributesW(WidePath(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    throw std::runtime_error("临时文件夹 " + folder +
                             " 不是一个普通文件夹（可能是链接），拒绝使用");
  }
  return folder + "\\";
}

int LastErrorCode() { return static_cast<int>(::GetLastError()); }

}  // namespace ferrova::platform
