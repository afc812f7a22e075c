// Open files as the rest of the program sees them: an owned OS handle.
// Paths are UTF-8 text; conversion to the OS form happens inside platform/.
#ifndef FERROVA_PLATFORM_FILE_H_
#define FERROVA_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrova::platform {

// A file descriptor on POSIX, a HANDLE on Windows.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kInvalidHandle = -1;

// Owns one open file; closes it on destruction. Movable, not copyable.
class File {
 public:
  File() = default;
  explicit File(NativeHandle handle) : handle_(handle) {}
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return handle_ != kInvalidHandle; }
  NativeHandle handle() const { return handle_; }
  void Close();

 private:
  NativeHandle handle_ = kInvalidHandle;
};

// Opens an existing file for reading only, shared with other readers and
// writers, and reports its size. Throws std::system_error on failure.
File OpenForReading(const std::string& path, std::uint64_t* size);

// Opens `path` like OpenForReading when it names a file that opens; nullopt
// when it names a folder or does not open (missing, refused), which the
// caller may then look up. One look-up for the usual case, a file.
std::optional<File> TryOpenFileForReading(const std::string& path,
                                          std::uint64_t* size);

enum class CreateResult { kCreated, kExists };

// Creates a new file for writing, atomically refusing a name that is already
// taken (by a file or by anything else): kExists then, and *out stays closed.
// The file is not shared while open where the platform can say so. Throws
// std::system_error for every other failure.
CreateResult CreateNewFile(const std::string& path, File* out);

enum class LinkResult { kLinked, kExists, kRefused };

// Gives the closed file at `from` the name `to` as well, without copying a
// byte and never replacing anything: kExists when `to` is taken by any entry
// (so the test and the claim of the name are one step); kRefused when the
// two lie on different file systems or that file system cannot link, and
// the caller copies instead. POSIX: link(2), `from` keeps its name. Windows:
// the file is moved, so `from` is gone afterwards. Throws std::system_error
// for every other failure.
LinkResult LinkNoReplace(const std::string& from, const std::string& to);

// Copies `count` bytes from the current position of `from` to `to`, in the
// kernel where the platform can, else in pieces of at most 128 KiB. Throws
// std::system_error on a read or write failure, or when `from` ends early.
void CopyFileContents(File& from, File& to, std::uint64_t count);

// Reads up to `size` bytes at the file's position; 0 only at its end.
// Throws std::system_error.
std::size_t ReadSome(File& file, char* buffer, std::size_t size);

// Opens an existing file for writing at its end, shared like OpenForReading;
// never creates it. Throws std::system_error on failure (a missing file too).
File OpenForAppending(const std::string& path);

// Writes all of `data` at the file's position. Throws std::system_error; the
// bytes before the failing write stay written.
void WriteAll(File& file, std::string_view data);

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_FILE_H_
