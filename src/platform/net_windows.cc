/*
 * Finds the local IPv4 address toward a target by connecting a datagram socket and reading back
 * its own end, with Winsock started and released around each call.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "platform/net.h"

namespace ferrova::platform {

std::optional<std::string> LocalAddressToward(
    const std::array<std::uint8_t, 4>& target, std::uint16_t port) {
  WSADATA data;
  // Winsock counts its start-ups, so each successful one needs a WSACleanup; past this line there
  // is no early return.
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return std::nullopt;
  std::optional<std::string> result;
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  // A socket that fails to open still has to reach WSACleanup.
  if (s != INVALID_SOCKET) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    std::memcpy(&remote.sin_addr.s_addr, target.data(), 4);  // network order
    if (::connect(s, reinterpret_cast<const sockaddr*>(&remote),
                  sizeof(remote)) == 0) {
      sockaddr_in local{};
      int length = sizeof(local);
      char text[INET_ADDRSTRLEN];
      if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
          local.sin_family == AF_INET &&
          ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text)) !=
              nullptr) {
        result = text;
      }
    }
    ::closesocket(s);
  }
  ::WSACleanup();
  return result;
}

}  // namespace ferrova::platform
