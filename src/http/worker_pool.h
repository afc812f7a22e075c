// Threads that run jobs one after another: a thread that has finished its
// job waits for the next one instead of ending, and a new thread starts only
// when every thread is busy. A thread that has waited `idle_time` without a
// job ends, so a burst of load leaves no threads behind; while more than
// `kept` threads are alive, one ends after `spare_idle_time` already.
#ifndef FERROVA_HTTP_WORKER_POOL_H_
#define FERROVA_HTTP_WORKER_POOL_H_

#include <chrono>
#include <functional>
#include <memory>

namespace ferrova::http {

class WorkerPool {
 public:
  using Job = std::function<void()>;

  explicit WorkerPool(std::chrono::milliseconds idle_time, int kept = 0,
                      std::chrono::milliseconds spare_idle_time =
                          std::chrono::milliseconds::max());
  // Closes the pool without waiting: idle threads end, busy ones after
  // their job and the jobs still queued.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on an idle thread, or on a new one when none is idle. False
  // when no thread could be started; `job` is then destroyed unrun. A job
  // that throws ends only itself. Thread-safe.
  bool Run(Job job);
  // Runs `job` on a thread started for it, never on an idle one: a thread
  // whose heap cache holds nothing yet. False as Run. Thread-safe.
  bool RunOnNewThread(Job job);
  // Called from a job: its thread ends once the job has returned, instead
  // of waiting for the next (on any other thread it does nothing). What the
  // thread's heap cache holds (the allocator keeps some freed blocks per
  // thread, and each pins its page) goes back to the heap only so.
  static void EndThisThreadAfterJob();

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the threads, which outlive us
};

}  // namespace ferrova::http

#endif  // FERROVA_HTTP_WORKER_POOL_H_
