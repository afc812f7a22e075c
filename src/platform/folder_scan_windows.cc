#include <windows.h>

#include "platform/folder_scan.h"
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

}  // namespace

bool ForEachEntryWithInfo(
    const std::string& folder,
    const std::function<bool(const DirEntry&)>& wanted,
    const std::function<bool(const DirEntry&, const PathInfo&)>& visit) {
  std::string base = folder.empty() ? std::string(".") : folder;
  if (base.back() != '\\' && base.back() != '/') base.push_back('\\');
  std::wstring pattern = Widen(base) + L"*";
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return false;
  DirEntry entry;
  do {
    const wchar_t* name = data.cFileName;
    if (name[0] == L'.' &&
        (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) {
      continue;
    }
    const DWORD attributes = data.dwFileAttributes;
    entry.name = Narrow(name);
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      entry.kind = EntryKind::kLink;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      entry.kind = EntryKind::kFolder;
    } else {
      entry.kind = EntryKind::kFile;
    }
    entry.hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    entry.system = (attributes & FILE_ATTRIBUTE_SYSTEM) != 0;
    if (!wanted(entry)) continue;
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
    if (!visit(entry, info)) break;
  } while (::FindNextFileW(h, &data));
  ::FindClose(h);
  return true;
}

}  // namespace ferrova::platform
