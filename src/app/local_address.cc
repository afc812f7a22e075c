/*
 * Asks the platform for the outgoing address, with loopback as the fallback.
 */
#include "app/local_address.h"

#include "platform/net.h"

namespace ferrova {

std::string DiscoverLocalAddress() {
  return platform::LocalAddressToward({1, 0, 0, 127}, 53).value_or("127.0.0.1");
}

}  // namespace ferrova
