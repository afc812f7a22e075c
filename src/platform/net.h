// Sockets beyond the HTTP server: the datagram probe that tells which local
// address the system would send from.
#ifndef FERROVA_PLATFORM_NET_H_
#define FERROVA_PLATFORM_NET_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace ferrova::platform {

// Connects an IPv4 UDP socket to `target`:`port` (which sends nothing; the
// system only picks the route) and returns the socket's local address in
// dotted form, or nothing when the socket cannot be opened or connected or
// its address cannot be read. Thread-safe.
std::optional<std::string> LocalAddressToward(
    const std::array<std::uint8_t, 4>& target, std::uint16_t port);

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_NET_H_
