#include "http/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/thread.h"

namespace ferrova::http {

struct WorkerPool::State {
  explicit State(std::chrono::milliseconds idle_time) : idle_time(idle_time) {}

  const std::chrono::milliseconds idle_time;
  std::mutex mutex;
  std::condition_variable queued;
  std::deque<Job> jobs;
  // Threads waiting for a job (or about to) less the jobs queued: taking
  // a job leaves it as it is.
  int idle = 0;
  bool closed = false;

  static void Work(const std::shared_ptr<State>& state) {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->queued.wait_for(lock, state->idle_time, [&] {
          return !state->jobs.empty() || state->closed;
        });
        if (state->jobs.empty()) {
          // Closed, or idle too long. With no job queued, every waiting
          // thread is counted idle, this one too.
          --state->idle;
          return;
        }
        job = std::move(state->jobs.front());
        state->jobs.pop_front();
      }
      try {
        job();
      } catch (...) {
        // The job's own failure; the thread serves the next one.
      }
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        ++state->idle;
      }
      // The job goes only now: what it frees (a connection slot, say) lets
      // the next job in, which then finds this thread idle, not a new one.
    }
  }
};

WorkerPool::WorkerPool(std::chrono::milliseconds idle_time)
    : state_(std::make_shared<State>(idle_time)) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->closed = true;
  }
  state_->queued.notify_all();
}

bool WorkerPool::Run(Job job) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->idle > 0) {
    --state_->idle;
    state_->jobs.push_back(std::move(job));
    state_->queued.notify_one();
    return true;
  }
  // Started under the lock: it takes its job once we have queued it.
  if (!platform::StartDetachedThread(
          [state = state_] { State::Work(state); })) {
    return false;
  }
  state_->jobs.push_back(std::move(job));
  return true;
}

}  // namespace ferrova::http
