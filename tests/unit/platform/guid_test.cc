/*
 * Checks NewGuid first by shape, character by character, and then by uniqueness among values made
 * on several threads at once.
 */
#include "platform/guid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ferrova::platform {
namespace {

bool IsLowerHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

TEST(NewGuidTest, RandomVersionFourInTheHyphenatedForm) {
  for (int i = 0; i < 100; ++i) {
    const std::string guid = NewGuid();
    ASSERT_EQ(guid.size(), 36u) << guid;
    for (std::size_t k = 0; k < guid.size(); ++k) {
      // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23.
      const bool hyphen_place = k == 8 || k == 13 || k == 18 || k == 23;
      EXPECT_TRUE(hyphen_place ? guid[k] == '-' : IsLowerHex(guid[k]))
          << guid << " at " << k;
    }
    EXPECT_EQ(guid[14], '4') << guid;  // version: random
    // The variant fixes this digit's top two bits at 10, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(guid[19]), std::string::npos)
        << guid;  // variant: RFC 4122
  }
}

TEST(NewGuidTest, DistinctAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  // Sized before the threads start, so each one appends to its own inner vector and needs no lock.
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) made[t].push_back(NewGuid());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& list : made) all.insert(list.begin(), list.end());
  // The set drops duplicates, so a single repeat would give less than 2000.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace ferrova::platform
