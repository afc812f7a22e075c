#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <system_error>

#include "platform/os_error.h"
#include "platform/socket_send.h"

namespace ferrova::platform {
namespace {

// A connection can hold its socket, a file it sends and a staged upload at
// once, and the server serves a thousand connections. The usual soft limit
// of 1,024 descriptors runs out at about half of them.
constexpr rlim_t kOpenFilesWanted = 16384;

}  // namespace

void PrepareSockets() {
  // sendfile has no MSG_NOSIGNAL; a download the browser cancels would
  // otherwise raise SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
      limit.rlim_cur < kOpenFilesWanted && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = std::min(limit.rlim_max, kOpenFilesWanted);
    ::setrlimit(RLIMIT_NOFILE, &limit);  // the hard limit stays as it was
  }
}

void PrepareListeningSocket(NativeHandle socket) {
  int on = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on,
               sizeof(on));
}

bool WaitForSocket(NativeHandle socket, SocketWait what, int timeout_ms) {
  pollfd p{};
  p.fd = static_cast<int>(socket);
  p.events = what == SocketWait::kReadable ? POLLIN : POLLOUT;
  for (;;) {
    int n = ::poll(&p, 1, timeout_ms);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // let the next I/O call report it
  }
}

void SendFileToSocket(NativeHandle socket, File& file, std::uint64_t count,
                      int stall_timeout_ms) {
  off_t offset = 0;
  std::uint64_t left = count;
  // The connection runs without Nagle; corked, the kernel still sends the
  // file in full-sized segments (a tenth more throughput on loopback). The
  // cork comes off at the end, which pushes out the last partial segment.
  int fd = static_cast<int>(socket);
  int cork = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
  while (left > 0) {
    // Linux sends at most about 2 GiB per call.
    std::size_t want = left > (1u << 30) ? (1u << 30) : left;
    ssize_t n = ::sendfile(static_cast<int>(socket),
                           static_cast<int>(file.handle()), &offset, want);
    if (n > 0) {
      left -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) {
      throw std::system_error(EIO, OsErrorCategory(),
                              "file ended before its length");
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitForSocket(socket, SocketWait::kWritable, stall_timeout_ms)) {
        throw std::system_error(ETIMEDOUT, OsErrorCategory(),
                                "download stalled");
      }
      continue;
    }
    throw std::system_error(errno, OsErrorCategory(), "sendfile");
  }
  cork = 0;
  ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
}

}  // namespace ferrova::platform
