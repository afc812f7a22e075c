#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <system_error>
#include <vector>

#include "platform/file.h"
#include "platform/os_error.h"

namespace ferrova::platform {
namespace {

constexpr std::size_t kCopyBufferSize = 128 * 1024;

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, OsErrorCategory(), what);
}

int Fd(const File& file) { return static_cast<int>(file.handle()); }

void CopyRange(File& from, File& to, std::uint64_t count) {
  std::uint64_t left = count;
  // copy_file_range keeps the bytes in the kernel; file systems or kernels
  // that refuse it get the buffered loop.
  while (left > 0) {
    ssize_t n = ::copy_file_range(Fd(from), nullptr, Fd(to), nullptr,
                                  left > (1u << 30) ? (1u << 30) : left, 0);
    if (n > 0) {
      left -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) {
      throw std::system_error(EIO, OsErrorCategory(),
                              "staged file ended early");
    }
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
        errno == EOPNOTSUPP || errno == EBADF || errno == EPERM) {
      break;
    }
    ThrowErrno("copy");
  }
  std::vector<char> buffer(left > 0 ? kCopyBufferSize : 0);
  while (left > 0) {
    std::size_t want = left < buffer.size() ? left : buffer.size();
    std::size_t n = ReadSome(from, buffer.data(), want);
    if (n == 0) {
      throw std::system_error(EIO, OsErrorCategory(),
                              "staged file ended early");
    }
    WriteAll(to, std::string_view(buffer.data(), n));
    left -= n;
  }
}

// Opens for reading; -1 with errno set on failure, and with EISDIR for a
// folder.
int OpenReadable(const std::string& path, std::uint64_t* size) {
  // Without O_NONBLOCK, opening a named pipe waits for a writer, which may
  // never come; once open, reads block as usual again. A regular file
  // ignores the flag, which spares it two calls.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      error = errno;
    }
  }
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  if (size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

}  // namespace

void File::Close() {
  if (handle_ != kInvalidHandle) {
    ::close(static_cast<int>(handle_));
    handle_ = kInvalidHandle;
  }
}

File OpenForReading(const std::string& path, std::uint64_t* size) {
  int fd = OpenReadable(path, size);
  if (fd < 0) ThrowErrno(path);
  return File(fd);
}

std::optional<File> TryOpenFileForReading(const std::string& path,
                                          std::uint64_t* size) {
  int fd = OpenReadable(path, size);
  if (fd < 0) return std::nullopt;
  return File(fd);
}

CreateResult CreateNewFile(const std::string& path, File* out) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return CreateResult::kExists;
    ThrowErrno(path);
  }
  *out = File(fd);
  return CreateResult::kCreated;
}

namespace {

// A file created in a set-group-ID folder takes the folder's group; a file
// linked there keeps its own. Gives the linked file the group it would have
// had; a refusal leaves it the group it was staged with.
void TakeFolderGroup(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "."
                       : slash == 0               ? "/"
                                                  : path.substr(0, slash);
  struct stat dir, file;
  if (::stat(folder.c_str(), &dir) != 0 || (dir.st_mode & S_ISGID) == 0 ||
      ::lstat(path.c_str(), &file) != 0 || file.st_gid == dir.st_gid) {
    return;
  }
  int refused = ::lchown(path.c_str(), static_cast<uid_t>(-1), dir.st_gid);
  (void)refused;
}

}  // namespace

LinkResult LinkNoReplace(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0) {
    TakeFolderGroup(to);
    return LinkResult::kLinked;
  }
  switch (errno) {
    case EEXIST:
      return LinkResult::kExists;
    // Another file system, one without hard links (FAT, some network and
    // FUSE ones), or a link count at its limit: a copy still works.
    case EXDEV:
    case EPERM:
    case EOPNOTSUPP:
    case ENOSYS:
    case EMLINK:
      return LinkResult::kRefused;
    default:
      ThrowErrno(to);
  }
}

void CopyFileContents(File& from, File& to, std::uint64_t count) {
  // Reserving the blocks up front spares the file system allocating them
  // piece by piece (about a quarter of a large copy's time on ext4). The
  // size still grows only as bytes are written, so a failed copy leaves
  // what it wrote. A refused reservation is no failure.
  off_t start = ::lseek(Fd(to), 0, SEEK_CUR);
  if (start >= 0 && count > 0) {
    int refused = ::fallocate(Fd(to), FALLOC_FL_KEEP_SIZE, start,
                              static_cast<off_t>(count));
    (void)refused;
  }
  try {
    CopyRange(from, to, count);
  } catch (...) {
    // Give back the blocks reserved beyond the end, when the copy stopped
    // at the end of the file (truncating there changes no byte).
    int saved = errno;
    off_t end = ::lseek(Fd(to), 0, SEEK_CUR);
    struct stat st;
    if (end >= 0 && ::fstat(Fd(to), &st) == 0 && st.st_size == end) {
      int ignored = ::ftruncate(Fd(to), end);
      (void)ignored;
    }
    errno = saved;
    throw;
  }
}

std::size_t ReadSome(File& file, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(Fd(file), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) ThrowErrno("read");
  }
}

File OpenForAppending(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) ThrowErrno(path);
  return File(fd);
}

void WriteAll(File& file, std::string_view data) {
  const char* p = data.data();
  std::size_t rest = data.size();
  while (rest > 0) {
    ssize_t w = ::write(Fd(file), p, rest);
    if (w < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("write");
    }
    p += w;
    rest -= static_cast<std::size_t>(w);
  }
}

}  // namespace ferrova::platform
