// winsock2.h goes before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/os_error.h"
#include "platform/socket_send.h"

namespace ferrova::platform {
namespace {

constexpr DWORD kSendBufferSize = 128 * 1024;

}  // namespace

std::uint64_t PrepareSockets() {
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  return 0;  // sockets are handles; no descriptor limit to raise
}

void PrepareListeningSocket(NativeHandle socket) {
  BOOL on = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&on), sizeof(on));
}

bool WaitForSocket(NativeHandle socket, SocketWait what, int timeout_ms) {
  // A failure shows in the error set; the next I/O call then reports it.
  SOCKET s = static_cast<SOCKET>(socket);
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  timeval timeout;
  timeout.tv_sec = timeout_ms / 1000;
  timeout.tv_usec = (timeout_ms % 1000) * 1000;
  int n = what == SocketWait::kReadable
              ? ::select(0, &ready, nullptr, &failed, &timeout)
              : ::select(0, nullptr, &ready, &failed, &timeout);
  return n != 0;  // ready, or failed: the next I/O call reports it
}

std::size_t ReceiveSome(NativeHandle socket, char* buffer, std::size_t size,
                        std::error_code& error) {
  error.clear();
  const int want = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
  int n = ::recv(static_cast<SOCKET>(socket), buffer, want, 0);
  if (n >= 0) return static_cast<std::size_t>(n);
  const int code = ::WSAGetLastError();
  if (code == WSAEWOULDBLOCK) {
    error = std::make_error_code(std::errc::operation_would_block);
  } else {
    error = std::error_code(code, OsErrorCategory());
  }
  return 0;
}

PeerEnd LookAtPeer(NativeHandle socket) {
  char byte;
  int n = ::recv(static_cast<SOCKET>(socket), &byte, 1, MSG_PEEK);
  if (n > 0) return PeerEnd::kOpen;
  if (n < 0) {
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? PeerEnd::kOpen
                                                 : PeerEnd::kGone;
  }
  // A reset after the end of stream may leave reads at that end; an empty
  // send, which sends nothing, reports it.
  if (::send(static_cast<SOCKET>(socket), &byte, 0, 0) == SOCKET_ERROR &&
      ::WSAGetLastError() != WSAEWOULDBLOCK) {
    return PeerEnd::kGone;
  }
  return PeerEnd::kDoneSending;
}

void CloseSocket(NativeHandle socket) {
  ::closesocket(static_cast<SOCKET>(socket));
}

namespace {

// Sends the buffer whole, waiting for room as needed.
void SendAll(SOCKET s, const char* p, int rest, SendWatch& watch) {
  while (rest > 0) {
    int n = ::send(s, p, rest, 0);
    if (n > 0) {
      p += n;
      rest -= n;
      watch.Sent(static_cast<std::uint64_t>(n));
      continue;
    }
    int err = ::WSAGetLastError();
    if (err == WSAEWOULDBLOCK) {
      const int wait_ms = watch.NextWait();
      if (wait_ms < 0) {
        throw std::system_error(WSAETIMEDOUT, OsErrorCategory(),
                                "download too slow");
      }
      WaitForSocket(static_cast<NativeHandle>(s), SocketWait::kWritable,
                    wait_ms);
      continue;
    }
    throw std::system_error(err, OsErrorCategory(), "send");
  }
}

// A read/send loop: the socket is non-blocking, which TransmitFile's
// synchronous form does not suit. The first send carries `head` in front of
// the file's first bytes.
void SendLoop(NativeHandle socket, std::string_view head, File& file,
              std::uint64_t count, SendWatch& watch) {
  SOCKET s = static_cast<SOCKET>(socket);
  std::vector<char> buffer(head.size() + kSendBufferSize);
  std::size_t used = head.size();
  std::copy(head.begin(), head.end(), buffer.begin());
  std::uint64_t left = count;
  while (left > 0) {
    DWORD want =
        left < kSendBufferSize ? static_cast<DWORD>(left) : kSendBufferSize;
    std::size_t got = ReadSome(file, buffer.data() + used, want);
    if (got == 0) {
      throw std::system_error(ERROR_HANDLE_EOF, OsErrorCategory(),
                              "file ended before its length");
    }
    SendAll(s, buffer.data(), static_cast<int>(used + got), watch);
    used = 0;
    left -= got;
  }
  if (used > 0) SendAll(s, buffer.data(), static_cast<int>(used), watch);
}

}  // namespace

void SendFileToSocket(NativeHandle socket, File& file, std::uint64_t count,
                      SendWatch& watch) {
  SendLoop(socket, std::string_view(), file, count, watch);
}

void SendHeadAndFile(NativeHandle socket, std::string_view head, File& file,
                     std::uint64_t count, SendWatch& watch) {
  SendLoop(socket, head, file, count, watch);
}

}  // namespace ferrova::platform
