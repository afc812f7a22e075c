/*
 * Runs the key loop and the timer body on detached threads. The timer's owner and its thread meet
 * through one mutex and condition variable: settling the configuration or stopping wakes the body,
 * and its end wakes Join.
 */
#include "app/threads.h"

#include "app/banner.h"
#include "log/process_log.h"
#include "platform/thread.h"
#include "update/key_loop.h"

namespace ferrova {

TKeyThread::TKeyThread() {
  // Never waited for: a blocked console read must not hold up the shutdown.
  platform::StartDetachedThread([this] { Execute(); });
}

void TKeyThread::Execute() { update::KeyLoop(update::SystemKeyLoopIo()).Run(); }

TTimerThread::TTimerThread() {
  started_ = platform::StartDetachedThread([this] {
    Execute();
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    // Notified under the lock, so that Join cannot return and let the object be destroyed before
    // this call is done.
    changed_.notify_all();
  });
}

TTimerThread::~TTimerThread() {
  Stop();
  Join();
}

void TTimerThread::ConfigurationSettled(const Config& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_ = config;
  changed_.notify_all();
}

void TTimerThread::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = true;
  changed_.notify_all();
}

void TTimerThread::Join() {
  // Without a thread nobody would set `ended_`, and the wait would last forever.
  if (!started_) return;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return ended_; });
}

void TTimerThread::Execute() {
  Config config;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return config_.has_value() || stop_; });
    if (!config_) return;
    // Copied so that the banner is printed without holding the lock, which Stop needs.
    config = *config_;
  }
  PrintBanner(config);
  log::RunFlushLoop(stop_);
}

}  // namespace ferrova
