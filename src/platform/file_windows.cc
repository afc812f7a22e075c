#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <optional>
#include <system_error>
#include <vector>

#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/win_text.h"

namespace ferrova::platform {
namespace {

constexpr DWORD kCopyBufferSize = 128 * 1024;

HANDLE H(const File& file) { return reinterpret_cast<HANDLE>(file.handle()); }

[[noreturn]] void ThrowLastError(const std::string& what) {
  throw std::system_error(static_cast<int>(::GetLastError()), OsErrorCategory(),
                          what);
}

}  // namespace

void File::Close() {
  if (handle_ != kInvalidHandle) {
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kInvalidHandle;
  }
}

namespace {

// INVALID_HANDLE_VALUE on failure, with the thread's last error set. A
// folder does not open: that takes FILE_FLAG_BACKUP_SEMANTICS.
HANDLE OpenReadable(const std::string& path, std::uint64_t* size) {
  HANDLE h =
      ::CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  LARGE_INTEGER li;
  if (!::GetFileSizeEx(h, &li)) {
    DWORD error = ::GetLastError();
    ::CloseHandle(h);
    ::SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  if (size != nullptr) *size = static_cast<std::uint64_t>(li.QuadPart);
  return h;
}

}  // namespace

File OpenForReading(const std::string& path, std::uint64_t* size) {
  HANDLE h = OpenReadable(path, size);
  if (h == INVALID_HANDLE_VALUE) ThrowLastError(path);
  return File(reinterpret_cast<NativeHandle>(h));
}

std::optional<File> TryOpenFileForReading(const std::string& path,
                                          std::uint64_t* size) {
  HANDLE h = OpenReadable(path, size);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  return File(reinterpret_cast<NativeHandle>(h));
}

CreateResult CreateNewFile(const std::string& path, File* out) {
  // No sharing while the upload is written: a download at that moment fails.
  HANDLE h = ::CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) {
      return CreateResult::kExists;
    }
    ThrowLastError(path);
  }
  *out = File(reinterpret_cast<NativeHandle>(h));
  return CreateResult::kCreated;
}

LinkResult LinkNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING a taken name makes the move fail, and
  // without MOVEFILE_COPY_ALLOWED so does another volume.
  std::wstring wide_to = WidePath(to);
  if (::MoveFileExW(WidePath(from).c_str(), wide_to.c_str(), 0)) {
    // A moved file keeps the access rules it inherited from the temporary
    // folder; an empty DACL open to inheritance gives it those of its new
    // folder, as a file created there would have. A refusal leaves the
    // file stored with the old rules (still the user's own).
    ACL empty;
    if (::InitializeAcl(&empty, sizeof(empty), ACL_REVISION)) {
      ::SetNamedSecurityInfoW(
          wide_to.data(), SE_FILE_OBJECT,
          DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
          nullptr, nullptr, &empty, nullptr);
    }
    return LinkResult::kLinked;
  }
  DWORD err = ::GetLastError();
  if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) {
    return LinkResult::kExists;
  }
  // A folder of that name is reported as a refused access, not as taken.
  if (err == ERROR_ACCESS_DENIED &&
      ::GetFileAttributesW(wide_to.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return LinkResult::kExists;
  }
  if (err == ERROR_NOT_SAME_DEVICE || err == ERROR_NOT_SUPPORTED ||
      err == ERROR_INVALID_FUNCTION) {
    return LinkResult::kRefused;
  }
  ::SetLastError(err);  // the attribute look-up may have changed it
  ThrowLastError(to);
}

void CopyFileContents(File& from, File& to, std::uint64_t count) {
  std::vector<char> buffer(kCopyBufferSize);
  std::uint64_t left = count;
  while (left > 0) {
    DWORD want =
        left < kCopyBufferSize ? static_cast<DWORD>(left) : kCopyBufferSize;
    std::size_t got = ReadSome(from, buffer.data(), want);
    if (got == 0) {
      throw std::system_error(ERROR_HANDLE_EOF, OsErrorCategory(),
                              "staged file ended early");
    }
    WriteAll(to, std::string_view(buffer.data(), got));
    left -= got;
  }
}

std::size_t ReadSome(File& file, char* buffer, std::size_t size) {
  DWORD got = 0;
  DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  if (!::ReadFile(H(file), buffer, want, &got, nullptr)) ThrowLastError("read");
  return got;
}

File OpenForAppending(const std::string& path) {
  // FILE_APPEND_DATA alone: every write lands at the end. Others may read.
  HANDLE h = ::CreateFileW(WidePath(path).c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) ThrowLastError(path);
  return File(reinterpret_cast<NativeHandle>(h));
}

void WriteAll(File& file, std::string_view data) {
  while (!data.empty()) {
    DWORD want =
        data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD wrote = 0;
    if (!::WriteFile(H(file), data.data(), want, &wrote, nullptr)) {
      ThrowLastError("write");
    }
    data.remove_prefix(wrote);
  }
}

}  // namespace ferrova::platform
