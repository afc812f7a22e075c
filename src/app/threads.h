// The two background threads of the program. Each starts running when it is
// constructed; the timer thread carries a stop flag that start-up sets at
// shutdown.
#ifndef FERROVA_APP_THREADS_H_
#define FERROVA_APP_THREADS_H_

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "app/config.h"

namespace ferrova {

// Watches the console keys. It has no stop flag: it may sit in a blocking
// read, so nobody stops or waits for it and it ends with the process.
class TKeyThread {
 public:
  TKeyThread();
  TKeyThread(const TKeyThread&) = delete;
  TKeyThread& operator=(const TKeyThread&) = delete;

 private:
  void Execute();
};

// Prints the banner, then flushes the activity log once a second until
// stopped. It does nothing until start-up hands it the settled
// configuration; stopped before that, it ends without a banner or a flush.
class TTimerThread {
 public:
  TTimerThread();
  ~TTimerThread();
  TTimerThread(const TTimerThread&) = delete;
  TTimerThread& operator=(const TTimerThread&) = delete;

  void ConfigurationSettled(const Config& config);
  void Stop();
  // Waits until the body has ended.
  void Join();

 private:
  void Execute();

  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Config> config_;  // guarded by mutex_; set once settled
  bool started_ = false;          // set once, in the constructor
  bool ended_ = false;            // guarded by mutex_
};

}  // namespace ferrova

#endif  // FERROVA_APP_THREADS_H_
