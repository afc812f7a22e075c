#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <system_error>

#include "platform/os_error.h"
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

std::size_t ReceiveSome(NativeHandle socket, char* buffer, std::size_t size,
                        std::error_code& error) {
  error.clear();
  for (;;) {
    ssize_t n = ::recv(static_cast<int>(socket), buffer, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      error = std::make_error_code(std::errc::operation_would_block);
    } else {
      error = std::error_code(errno, OsErrorCategory());
    }
    return 0;
  }
}

PeerEnd LookAtPeer(NativeHandle socket) {
  char byte;
  for (;;) {
    ssize_t n = ::recv(static_cast<int>(socket), &byte, 1, MSG_PEEK);
    if (n > 0) return PeerEnd::kOpen;
    if (n == 0) break;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? PeerEnd::kOpen
                                                   : PeerEnd::kGone;
  }
  // A reset after the end of stream leaves reads at that end; an empty
  // send, which sends nothing, reports it.
  while (::send(static_cast<int>(socket), &byte, 0, MSG_NOSIGNAL) < 0) {
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? PeerEnd::kDoneSending
                                                   : PeerEnd::kGone;
  }
  return PeerEnd::kDoneSending;
}

void CloseSocket(NativeHandle socket) { ::close(static_cast<int>(socket)); }

namespace {

// Files up to this size go out with their head in one call: read whole,
// then one writev, so head and bytes leave in one segment.
constexpr std::uint64_t kInlineFileBytes = 16 * 1024;

[[noreturn]] void ThrowSendError(int error, const char* what) {
  throw std::system_error(error, OsErrorCategory(), what);
}

// Waits for room in the socket after a send that would block, as long as
// `watch` allows.
void AwaitRoom(NativeHandle socket, SendWatch& watch) {
  const int wait_ms = watch.NextWait();
  if (wait_ms < 0) ThrowSendError(ETIMEDOUT, "download too slow");
  WaitForSocket(socket, SocketWait::kWritable, wait_ms);
}

// Writes all of the pieces, looping over partial writes.
void WriteAllPieces(NativeHandle socket, iovec* pieces, int count,
                    SendWatch& watch) {
  msghdr message{};
  message.msg_iov = pieces;
  message.msg_iovlen = static_cast<std::size_t>(count);
  while (message.msg_iovlen > 0) {
    ssize_t n = ::sendmsg(static_cast<int>(socket), &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        AwaitRoom(socket, watch);
        continue;
      }
      ThrowSendError(errno, "send");
    }
    auto sent = static_cast<std::size_t>(n);
    watch.Sent(sent);
    while (message.msg_iovlen > 0 && sent >= message.msg_iov->iov_len) {
      sent -= message.msg_iov->iov_len;
      ++message.msg_iov;
      --message.msg_iovlen;
    }
    if (message.msg_iovlen > 0) {
      message.msg_iov->iov_base =
          static_cast<char*>(message.msg_iov->iov_base) + sent;
      message.msg_iov->iov_len -= sent;
    }
  }
}

// The sendfile loop, from the file's first byte.
void SendFileBytes(NativeHandle socket, File& file, std::uint64_t count,
                   SendWatch& watch) {
  off_t offset = 0;
  std::uint64_t left = count;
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
    if (n == 0) ThrowSendError(EIO, "file ended before its length");
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      AwaitRoom(socket, watch);
      continue;
    }
    ThrowSendError(errno, "sendfile");
  }
}

// The connection runs without Nagle; corked, the kernel still sends the
// file in full-sized segments (a tenth more throughput on loopback). The
// cork comes off at the end, which pushes out the last partial segment.
class Cork {
 public:
  explicit Cork(NativeHandle socket) : fd_(static_cast<int>(socket)) { Set(1); }
  ~Cork() { Set(0); }
  Cork(const Cork&) = delete;
  Cork& operator=(const Cork&) = delete;

 private:
  void Set(int on) { ::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &on, sizeof on); }
  int fd_;
};

}  // namespace

void SendFileToSocket(NativeHandle socket, File& file, std::uint64_t count,
                      SendWatch& watch) {
  Cork cork(socket);
  SendFileBytes(socket, file, count, watch);
}

void SendHeadAndFile(NativeHandle socket, std::string_view head, File& file,
                     std::uint64_t count, SendWatch& watch) {
  if (count <= kInlineFileBytes) {
    char bytes[kInlineFileBytes];
    std::size_t got = 0;
    while (got < count) {
      ssize_t n = ::pread(static_cast<int>(file.handle()), bytes + got,
                          count - got, static_cast<off_t>(got));
      if (n > 0) {
        got += static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0) ThrowSendError(EIO, "file ended before its length");
      if (errno != EINTR) ThrowSendError(errno, "read");
    }
    iovec pieces[2] = {{const_cast<char*>(head.data()), head.size()},
                       {bytes, got}};
    WriteAllPieces(socket, pieces, got > 0 ? 2 : 1, watch);
    return;
  }
  // Corked, the head leaves with the file's first bytes.
  Cork cork(socket);
  iovec piece = {const_cast<char*>(head.data()), head.size()};
  WriteAllPieces(socket, &piece, 1, watch);
  SendFileBytes(socket, file, count, watch);
}

}  // namespace ferrova::platform
