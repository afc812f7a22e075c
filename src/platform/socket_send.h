// Socket facilities the HTTP server needs beyond what its library offers:
// waiting with a timeout and sending a file from the kernel. The sockets are
// in non-blocking mode; `socket` is the OS handle.
#ifndef FERROVA_PLATFORM_SOCKET_SEND_H_
#define FERROVA_PLATFORM_SOCKET_SEND_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "platform/file.h"

namespace ferrova::platform {

// Makes a send to a connection the peer has closed fail with an error
// instead of ending the process, and raises the process's limit of open
// descriptors to the system's hard limit. Returns the limit now in force, or
// 0 when the system sets none. Idempotent.
std::uint64_t PrepareSockets();

// Before bind: lets a restarted server take its port back at once (POSIX
// SO_REUSEADDR), and on Windows keeps any other socket from binding the same
// port while it listens (SO_EXCLUSIVEADDRUSE; Windows' SO_REUSEADDR would
// let another program take over the port instead). Failures are ignored.
void PrepareListeningSocket(NativeHandle socket);

enum class SocketWait { kReadable, kWritable };

// Waits until the socket is ready (or has failed, so that the next call
// reports the failure). Returns false when timeout_ms passed first.
bool WaitForSocket(NativeHandle socket, SocketWait what, int timeout_ms);

// Reads what has arrived, up to `size` bytes, without waiting. Returns the
// bytes read; 0 with no error once the peer has finished sending; 0 with
// std::errc::operation_would_block when nothing has arrived yet; 0 with the
// system's error (in OsErrorCategory) on a failure.
std::size_t ReceiveSome(NativeHandle socket, char* buffer, std::size_t size,
                        std::error_code& error);

// What the peer's side of a connection shows, looked at without waiting and
// without taking any byte that has arrived: bytes or nothing yet (kOpen),
// the end of what it sends (kDoneSending: it has closed, or only shut down
// its sending side and still reads), or a reset or failure (kGone).
enum class PeerEnd { kOpen, kDoneSending, kGone };
PeerEnd LookAtPeer(NativeHandle socket);

// True when the peer has closed the connection (or it has failed): its
// end is anything but kOpen.
inline bool PeerHasClosed(NativeHandle socket) {
  return LookAtPeer(socket) != PeerEnd::kOpen;
}

// Closes a socket that no library object owns (any more).
void CloseSocket(NativeHandle socket);

// Watches a send's progress and decides how long it may wait for room.
class SendWatch {
 public:
  virtual ~SendWatch() = default;
  virtual void Sent(std::uint64_t bytes) = 0;
  // Before each wait for room in the socket: the longest wait in
  // milliseconds, or a negative number to give the send up.
  virtual int NextWait() = 0;
};

// Sends `count` bytes of `file` from its first byte, looping over partial
// sends, telling `watch` of each. Throws std::system_error on a failure, a
// send `watch` gave up, or a file that ends early.
void SendFileToSocket(NativeHandle socket, File& file, std::uint64_t count,
                      SendWatch& watch);

// Sends `head` (an answer's status line and header fields), then `count`
// bytes of `file` from its first byte, as SendFileToSocket does; the head
// leaves together with the first bytes, not in a packet of its own, and a
// small file goes out with it in one call.
void SendHeadAndFile(NativeHandle socket, std::string_view head, File& file,
                     std::uint64_t count, SendWatch& watch);

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_SOCKET_SEND_H_
