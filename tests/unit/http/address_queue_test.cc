#include "http/address_queue.h"

#include <gtest/gtest.h>

namespace ferrova::http {
namespace {

TEST(AddressQueueTest, EachAddressRunsUpToItsLimitAndQueuesTheRestInOrder) {
  AddressQueue<int> queue(2);
  EXPECT_TRUE(queue.Admit("10.0.0.1", 1));
  EXPECT_TRUE(queue.Admit("10.0.0.1", 2));
  EXPECT_FALSE(queue.Admit("10.0.0.1", 3));
  EXPECT_FALSE(queue.Admit("10.0.0.1", 4));
  // Another address is not held up by the first one's queue.
  EXPECT_TRUE(queue.Admit("10.0.0.2", 5));
  EXPECT_EQ(queue.Running("10.0.0.1"), 2);
  EXPECT_EQ(queue.Waiting("10.0.0.1"), 2u);

  // Each end lets the oldest waiting one in; the count stays at the limit.
  EXPECT_EQ(queue.Finished("10.0.0.1"), std::optional<int>(3));
  EXPECT_EQ(queue.Running("10.0.0.1"), 2);
  EXPECT_EQ(queue.Finished("10.0.0.1"), std::optional<int>(4));
  EXPECT_EQ(queue.Finished("10.0.0.1"), std::nullopt);
  EXPECT_EQ(queue.Running("10.0.0.1"), 1);
  EXPECT_EQ(queue.Finished("10.0.0.1"), std::nullopt);
  EXPECT_EQ(queue.Running("10.0.0.1"), 0);
  // Back to empty: the next one runs at once.
  EXPECT_TRUE(queue.Admit("10.0.0.1", 6));
  EXPECT_EQ(queue.Finished("10.0.0.2"), std::nullopt);
  EXPECT_EQ(queue.Running("10.0.0.2"), 0);
  // An end for an address with nothing running changes nothing.
  EXPECT_EQ(queue.Finished("10.0.0.9"), std::nullopt);
  EXPECT_EQ(queue.Running("10.0.0.9"), 0);
}

}  // namespace
}  // namespace ferrova::http
