#include "app/local_address.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <regex>
#include <string>

namespace ferrova {
namespace {

// What the system says independently of the product code: the source
// address it picks for 1.0.0.127:53, or 127.0.0.1 without such a route.
std::string ReferenceProbe() {
  namespace ip = boost::asio::ip;
  boost::asio::io_context io;
  ip::udp::socket socket(io);
  boost::system::error_code ec;
  socket.open(ip::udp::v4(), ec);
  if (ec) return "127.0.0.1";
  socket.connect({ip::make_address_v4("1.0.0.127"), 53}, ec);
  if (ec) return "127.0.0.1";
  auto local = socket.local_endpoint(ec);
  if (ec) return "127.0.0.1";
  return local.address().to_string();
}

TEST(DiscoverLocalAddressTest, MatchesTheRouteTowards1_0_0_127) {
  const std::string address = DiscoverLocalAddress();
  // Four decimal numbers 0-255 without leading zeros.
  const std::regex dotted(
      R"(((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\.){3})"
      R"((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9]))");
  EXPECT_TRUE(std::regex_match(address, dotted)) << address;
  EXPECT_EQ(address, ReferenceProbe());
}

}  // namespace
}  // namespace ferrova
