// The pace of password tests per client address: after five failed logins
// from one address each further test waits until 1 s after the previous
// failed answer, the pause doubling up to 30 s. A success, or 15 minutes
// without a failure, starts the count anew. Every attempt calls WaitForTurn
// before its test, then Failed or Succeeded.
#ifndef FERROVA_AUTH_LOGIN_THROTTLE_H_
#define FERROVA_AUTH_LOGIN_THROTTLE_H_

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace ferrova::auth {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  using Sleep = std::function<void(Clock::time_point until)>;

  static constexpr int kFreeFailures = 5;
  static constexpr std::chrono::seconds kFirstPause{1};
  static constexpr std::chrono::seconds kLongestPause{30};
  static constexpr std::chrono::minutes kForgetAfter{15};
  // A failed answer leaves a moment after Failed; pauses count from then.
  static constexpr std::chrono::milliseconds kAnswerSlack{50};

  LoginThrottle(std::function<Clock::time_point()> now = Clock::now,
                Sleep sleep = DefaultSleep,
                Clock::duration answer_slack = kAnswerSlack);

  // Blocks until a password from `address` may be tested, and counts the
  // attempt as failed until Succeeded says otherwise. Attempts of one
  // address on parallel connections take turns: each waits for the one
  // before it. Thread-safe. The wait holds the calling thread.
  void WaitForTurn(std::string_view address);
  // The failed answer is made now: the next pause counts from here, however
  // long this attempt took after its turn.
  void Failed(std::string_view address);
  // The password was right: the address starts with a clean slate.
  void Succeeded(std::string_view address);

 private:
  struct Pace {
    int failures = 0;
    Clock::time_point reserved;  // the turn of the latest attempt
    Clock::time_point answered;  // when the latest failed answer was made
  };

  static void DefaultSleep(Clock::time_point until);
  void ForgetQuietAddresses(Clock::time_point now);

  const std::function<Clock::time_point()> now_;
  const Sleep sleep_;
  const Clock::duration answer_slack_;
  std::mutex mutex_;
  std::map<std::string, Pace, std::less<>> paces_;  // guarded by mutex_
};

}  // namespace ferrova::auth

#endif  // FERROVA_AUTH_LOGIN_THROTTLE_H_
