#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <system_error>

#include "platform/socket_send.h"

namespace ferrova::platform {

std::uint64_t PrepareSockets() {
  // sendfile has no MSG_NOSIGNAL; a download the browser cancels would
  // otherwise raise SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;  // the hard limit stays as it was
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::uint64_t>(limit.rlim_cur);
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
                      SendWatch& watch) {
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
      watch.Sent(static_cast<std::uint64_t>(n));
      continue;
    }
    if (n == 0) {
      throw std::system_error(EIO, std::generic_category(),
                              "file ended before its length");
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const int wait_ms = watch.NextWait();
      if (wait_ms < 0) {
        throw std::system_error(ETIMEDOUT, std::generic_category(),
                                "download too slow");
      }
      WaitForSocket(socket, SocketWait::kWritable, wait_ms);
      continue;
    }
    throw std::system_error(errno, std::generic_category(), "sendfile");
  }
  cork = 0;
  ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
}

}  // namespace ferrova::platform
