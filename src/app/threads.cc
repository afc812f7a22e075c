#include "app/threads.h"

#include "app/banner.h"
#include "log/activity_log.h"
#include "update/key_loop.h"

namespace ferrova {

TKeyThread::TKeyThread() : thread_([this] { Execute(); }) {
  // Never joined: a blocked console read must not hold up the shutdown.
  thread_.detach();
}

void TKeyThread::Execute() { update::KeyLoop(update::SystemKeyLoopIo()).Run(); }

TTimerThread::TTimerThread() : thread_([this] { Execute(); }) {}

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
  if (thread_.joinable()) thread_.join();
}

void TTimerThread::Execute() {
  Config config;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return config_.has_value() || stop_; });
    if (!config_) return;
    config = *config_;
  }
  PrintBanner(config);
  log::RunFlushLoop(stop_);
}

}  // namespace ferrova
