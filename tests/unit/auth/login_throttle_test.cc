#include "auth/login_throttle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ferrova::auth {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using Clock = LoginThrottle::Clock;

// A clock the test moves; the throttle's sleep moves it to the turn.
class FakeTime {
 public:
  Clock::time_point Now() const { return now_; }
  void Sleep(Clock::time_point until) {
    waits.push_back(until - now_);
    now_ = until;
  }
  void Pass(Clock::duration d) { now_ += d; }

  std::vector<Clock::duration> waits;

 private:
  Clock::time_point now_{};
};

TEST(LoginThrottleTest, PausesDoubleAfterFiveFailuresUpToThirtySeconds) {
  struct Step {
    const char* what;
    Clock::duration before;       // time passing before the attempt
    Clock::duration wait;         // how long the attempt is held
    Clock::duration answering{};  // from its turn to its failed answer
  } steps[] = {
      {"1st", {}, {}},
      {"2nd", {}, {}},
      {"3rd", {}, {}},
      {"4th", {}, {}},
      {"5th", {}, {}},
      {"6th: 1 s after the 5th", {}, seconds(1)},
      {"7th", {}, seconds(2)},
      {"8th, half its pause already over", seconds(2), seconds(2)},
      {"9th, its answer slow to come", {}, seconds(8), milliseconds(300)},
      {"10th: 16 s after that answer, not after its turn", {}, seconds(16)},
      {"11th: at most 30 s", {}, seconds(30)},
      {"12th", {}, seconds(30)},
      {"13th, after a long pause of its own", minutes(1), {}},
      {"14th", {}, seconds(30)},
      {"after 15 quiet minutes: free again", minutes(15) + seconds(1), {}},
      {"2nd of the new count", {}, {}},
  };
  FakeTime time;
  LoginThrottle throttle([&] { return time.Now(); },
                         [&](Clock::time_point t) { time.Sleep(t); },
                         /*answer_slack=*/{});
  for (const Step& step : steps) {
    time.Pass(step.before);
    time.waits.clear();
    throttle.WaitForTurn("10.0.0.1");
    Clock::duration waited{};
    for (Clock::duration d : time.waits) waited += d;
    EXPECT_EQ(waited, step.wait) << step.what;
    time.Pass(step.answering);
    throttle.Failed("10.0.0.1");
  }
}

TEST(LoginThrottleTest, SuccessResetsOnlyItsOwnAddress) {
  FakeTime time;
  LoginThrottle throttle([&] { return time.Now(); },
                         [&](Clock::time_point t) { time.Sleep(t); },
                         /*answer_slack=*/{});
  for (const char* address : {"10.0.0.1", "10.0.0.2"}) {
    for (int i = 0; i < 6; ++i) {
      throttle.WaitForTurn(address);
      throttle.Failed(address);
    }
  }
  throttle.Succeeded("10.0.0.1");
  time.waits.clear();
  for (int i = 0; i < 5; ++i) {
    throttle.WaitForTurn("10.0.0.1");
    throttle.Failed("10.0.0.1");
  }
  EXPECT_TRUE(time.waits.empty());
  throttle.WaitForTurn("10.0.0.2");
  ASSERT_EQ(time.waits.size(), 1u);
  EXPECT_EQ(time.waits[0], seconds(2));
}

TEST(LoginThrottleTest, ParallelAttemptsOfOneAddressShareThePace) {
  // Real time, small numbers: seven attempts at once from one address. The
  // first five run at once; the others follow 1 s and 2 s apart, so the
  // last is answered no sooner than 3 s after the first.
  LoginThrottle throttle;
  const Clock::time_point start = Clock::now();
  std::mutex mutex;
  std::vector<Clock::duration> answered;
  std::vector<std::thread> attempts;
  for (int i = 0; i < 7; ++i) {
    attempts.emplace_back([&] {
      throttle.WaitForTurn("10.0.0.1");
      std::this_thread::sleep_for(milliseconds(100));  // a slow answer
      std::lock_guard<std::mutex> lock(mutex);
      answered.push_back(Clock::now() - start);
      throttle.Failed("10.0.0.1");
    });
  }
  for (std::thread& attempt : attempts) attempt.join();
  std::sort(answered.begin(), answered.end());
  ASSERT_EQ(answered.size(), 7u);
  EXPECT_LT(answered[4], seconds(1));
  // Each paced answer comes its pause after the one before it was made.
  EXPECT_GE(answered[5] - answered[4], seconds(1));
  EXPECT_GE(answered[6] - answered[5], seconds(2));
}

}  // namespace
}  // namespace ferrova::auth
