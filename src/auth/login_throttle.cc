#include "auth/login_throttle.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace ferrova::auth {
namespace {

// Addresses are forgotten after quiet time; the sweep runs when there are
// this many, so it stays rare.
constexpr std::size_t kSweepAt = 1024;

}  // namespace

LoginThrottle::LoginThrottle(std::function<Clock::time_point()> now,
                             Sleep sleep, Clock::duration answer_slack)
    : now_(std::move(now)),
      sleep_(std::move(sleep)),
      answer_slack_(answer_slack) {}

void LoginThrottle::DefaultSleep(Clock::time_point until) {
  // Some systems' sleeps end a little early.
  while (Clock::now() < until) std::this_thread::sleep_until(until);
}

void LoginThrottle::ForgetQuietAddresses(Clock::time_point now) {
  for (auto it = paces_.begin(); it != paces_.end();) {
    const Pace& pace = it->second;
    it = now - std::max(pace.reserved, pace.answered) > kForgetAfter
             ? paces_.erase(it)
             : std::next(it);
  }
}

void LoginThrottle::WaitForTurn(std::string_view address) {
  Clock::time_point turn;
  Clock::duration pause{};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = now_();
    if (paces_.size() >= kSweepAt) ForgetQuietAddresses(now);
    auto it = paces_.find(address);
    if (it == paces_.end()) {
      it = paces_.emplace(std::string(address), Pace{}).first;
    }
    Pace& pace = it->second;
    if (pace.failures > 0 &&
        now - std::max(pace.reserved, pace.answered) > kForgetAfter) {
      pace = Pace{};
    }
    turn = now;
    if (pace.failures >= kFreeFailures) {
      // 1 s after the fifth failure, 2 s after the sixth, ... at most 30 s.
      const int doublings = std::min(pace.failures - kFreeFailures, 5);
      pause = std::min<Clock::duration>(kFirstPause * (1 << doublings),
                                        kLongestPause);
      turn = std::max(now, std::max(pace.reserved, pace.answered) + pause);
    }
    // Counted before the test runs, so that attempts arriving meanwhile on
    // other connections queue behind this one.
    ++pace.failures;
    pace.reserved = turn;
  }
  if (turn > now_()) sleep_(turn);
  if (pause == Clock::duration{}) return;
  // The attempt before this one may have answered later than its own turn.
  for (;;) {
    Clock::time_point due;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = paces_.find(address);
      if (it == paces_.end()) return;  // a success cleared the slate
      due = it->second.answered + pause;
    }
    if (now_() >= due) return;
    sleep_(due);
  }
}

void LoginThrottle::Failed(std::string_view address) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = paces_.find(address); it != paces_.end()) {
    it->second.answered = std::max(it->second.answered, now_() + answer_slack_);
  }
}

void LoginThrottle::Succeeded(std::string_view address) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = paces_.find(address); it != paces_.end()) paces_.erase(it);
}

}  // namespace ferrova::auth
