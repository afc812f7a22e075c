#include "http/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace ferrova::http {

struct WorkerPool::State {
  mutable std::mutex mutex;
  std::condition_variable queued;
  std::deque<Job> jobs;
  // Threads waiting for a job that no queued job is promised to yet.
  int idle = 0;
  int threads = 0;
  bool closed = false;

  static void Work(std::shared_ptr<State> state) {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->queued.wait(
            lock, [&] { return !state->jobs.empty() || state->closed; });
        if (state->jobs.empty()) return;  // closed, nothing left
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
        if (!state->closed) ++state->idle;
      }
      // The job goes only now: what it frees (a connection slot, say) lets
      // the next job in, which then finds this thread idle, not a new one.
    }
  }
};

WorkerPool::WorkerPool() : state_(std::make_shared<State>()) {}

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
  try {
    // Started under the lock: it takes its job once we have queued it.
    std::thread(&State::Work, state_).detach();
  } catch (const std::system_error&) {
    return false;
  }
  ++state_->threads;
  state_->jobs.push_back(std::move(job));
  return true;
}

int WorkerPool::ThreadCount() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->threads;
}

}  // namespace ferrova::http
