#include "http/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/memory.h"
#include "platform/thread.h"

namespace ferrova::http {
namespace {

// Set on the pool's own threads only: another thread never ends so.
thread_local bool pool_thread = false;
thread_local bool end_after_job = false;

}  // namespace

struct WorkerPool::State {
  State(std::chrono::milliseconds idle_time, int kept,
        std::chrono::milliseconds spare_idle_time)
      : idle_time(idle_time),
        spare_idle_time(std::min(idle_time, spare_idle_time)),
        kept(kept) {}

  const std::chrono::milliseconds idle_time;
  const std::chrono::milliseconds spare_idle_time;
  const int kept;
  std::mutex mutex;
  std::condition_variable queued;
  std::deque<Job> jobs;
  // Threads waiting for a job (or about to) less the jobs queued: taking
  // a job leaves it as it is.
  int idle = 0;
  int threads = 0;  // alive
  bool closed = false;

  // Runs `first` (if any), then the queued jobs as they come.
  static void Work(const std::shared_ptr<State>& state, Job first) {
    pool_thread = true;
    for (Job job = std::move(first);; job = nullptr) {
      if (!job) {
        std::unique_lock<std::mutex> lock(state->mutex);
        const auto since = std::chrono::steady_clock::now();
        for (;;) {
          const bool spare = state->threads > state->kept;
          const auto limit = spare ? state->spare_idle_time : state->idle_time;
          if (state->queued.wait_until(lock, since + limit, [&] {
                return !state->jobs.empty() || state->closed;
              })) {
            break;
          }
          // A spare thread whose fellows ended first is kept: it waits on
          // to the full idle time.
          if (!spare || state->threads > state->kept) break;
        }
        if (state->jobs.empty()) {
          // Closed, or idle too long. With no job queued, every waiting
          // thread is counted idle, this one too.
          --state->idle;
          --state->threads;
          // The last idle thread gone: what the burst's threads freed goes
          // back to the system, not only to their heaps. (Threads that run
          // for good, such as an event loop's, are never idle.)
          if (state->idle == 0 && !state->closed) {
            lock.unlock();
            platform::ReturnFreeMemory();
          }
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
        if (end_after_job) {
          --state->threads;
          return;
        }
        ++state->idle;
      }
      // The job goes only now: what it frees (a connection slot, say) lets
      // the next job in, which then finds this thread idle, not a new one.
    }
  }
};

WorkerPool::WorkerPool(std::chrono::milliseconds idle_time, int kept,
                       std::chrono::milliseconds spare_idle_time)
    : state_(std::make_shared<State>(idle_time, kept, spare_idle_time)) {}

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
          [state = state_] { State::Work(state, nullptr); })) {
    return false;
  }
  ++state_->threads;
  state_->jobs.push_back(std::move(job));
  return true;
}

bool WorkerPool::RunOnNewThread(Job job) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Handed to the thread itself, so that no idle one takes it.
  if (!platform::StartDetachedThread(
          [state = state_, job = std::move(job)]() mutable {
            State::Work(state, std::move(job));
          })) {
    return false;
  }
  ++state_->threads;
  return true;
}

void WorkerPool::EndThisThreadAfterJob() { end_after_job = pool_thread; }

}  // namespace ferrova::http
