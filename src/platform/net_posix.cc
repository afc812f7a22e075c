/*
 * Finds the local IPv4 address the system would use toward a target by connecting a datagram
 * socket and reading back its own end.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/net.h"

namespace ferrova::platform {

std::optional<std::string> LocalAddressToward(
    const std::array<std::uint8_t, 4>& target, std::uint16_t port) {
  // Close-on-exec keeps the descriptor out of programs the process starts meanwhile.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return std::nullopt;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  std::memcpy(&remote.sin_addr.s_addr, target.data(), 4);  // network order
  // Stays empty unless connect, getsockname and inet_ntop all succeed; each outcome reaches the
  // one close below.
  std::optional<std::string> result;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote),
                sizeof(remote)) == 0) {
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    char text[INET_ADDRSTRLEN];
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        local.sin_family == AF_INET &&
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text)) != nullptr) {
      result = text;
    }
  }
  ::close(fd);
  return result;
}

}  // namespace ferrova::platform
