/*
 * Checks TransferPace on made-up times, so no test sleeps. Start sets the origin, Moved books
 * bytes at a moment, and TooSlow judges the bytes still in the sliding window against a floor that
 * grows with the elapsed time until the window is full. One test walks a table of transfers, the
 * other restarts an object already in use.
 */
#include "http/transfer_pace.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace ferrova::http {
namespace {

using std::chrono::milliseconds;

TEST(TransferPaceTest, TooSlowFollowsTheBytesOfTheLastWindow) {
  // 1,024 bytes per 10 s over 60 s, as the server's defaults.
  struct Case {
    const char* name;
    // In ascending order of time. At 80,000 ms the even pace has its six moves from 25,000 to
    // 75,000 in the window: 6 * 1,024 = 6,144 bytes, exactly the floor for 60 s.
    std::vector<std::pair<int, std::uint64_t>>
        moves;  // (ms after start, bytes)
    int asked_at_ms;
    bool too_slow;
  } cases[] = {
      {"nothing, within the first period", {}, 9'999, false},
      {"nothing, after the first period", {}, 10'000, true},
      {"the floor in the first period", {{100, 1024}}, 10'000, false},
      {"just under the floor", {{100, 1023}}, 10'000, true},
      {"one early burst still covers the window", {{0, 6144}}, 59'000, false},
      {"the burst has slid out of the window", {{0, 6144}}, 61'000, true},
      {"a trickle of bytes below the floor",
       {{1'000, 1}, {2'000, 1}, {3'000, 1}, {9'000, 1}, {19'000, 1}},
       20'000,
       true},
      {"an even pace at the floor",
       {{5'000, 1024},
        {15'000, 1024},
        {25'000, 1024},
        {35'000, 1024},
        {45'000, 1024},
        {55'000, 1024},
        {65'000, 1024},
        {75'000, 1024}},
       80'000,
       false},
      {"a long pause after a good start",
       {{1'000, 4096}, {2'000, 4096}},
       62'500,
       true},
      {"time far beyond the ring",
       {{0, 1 << 20}, {200'000, 8192}},
       201'000,
       false},
  };
  for (const Case& c : cases) {
    TransferPace pace(1024, milliseconds(10'000), milliseconds(60'000));
    const auto start =
        TransferPace::Clock::time_point() + std::chrono::hours(1);
    pace.Start(start);
    for (const auto& [at, bytes] : c.moves) {
      pace.Moved(bytes, start + milliseconds(at));
    }
    EXPECT_EQ(pace.TooSlow(start + milliseconds(c.asked_at_ms)), c.too_slow)
        << c.name;
  }
}

TEST(TransferPaceTest, StartForgetsTheEarlierTransfer) {
  TransferPace pace(1024, milliseconds(100), milliseconds(600));
  const auto start = TransferPace::Clock::time_point() + std::chrono::hours(1);
  pace.Start(start);
  pace.Moved(1 << 20, start);
  // The restart makes 200 ms the new origin: at 250 ms less than one period has passed, at 300 ms
  // a full one has, and the 1 MiB from before no longer counts.
  pace.Start(start + milliseconds(200));
  EXPECT_FALSE(pace.TooSlow(start + milliseconds(250)));
  EXPECT_TRUE(pace.TooSlow(start + milliseconds(300)));
  EXPECT_EQ(pace.CheckInterval(), milliseconds(10));
}

}  // namespace
}  // namespace ferrova::http
