#include "platform/net.h"

#include <gtest/gtest.h>

namespace ferrova::platform {
namespace {

TEST(LocalAddressTowardTest, LoopbackTargetAnswersFromLoopback) {
  EXPECT_EQ(LocalAddressToward({127, 0, 0, 1}, 53), "127.0.0.1");
  EXPECT_EQ(LocalAddressToward({127, 0, 0, 1}, 9), "127.0.0.1");
}

}  // namespace
}  // namespace ferrova::platform
