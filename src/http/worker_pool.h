// Threads that run jobs one after another: a thread that has finished its
// job waits for the next one instead of ending, and a new thread starts only
// when every thread is busy. So the number of threads is the most jobs that
// ever ran at once, and no thread ends while the pool is open.
//
// Why not a thread per job: under Wine, a thread started while another one
// was ending at times never ran at all (the connection it was meant for
// hung); and a reused thread saves a start-up per connection everywhere.
#ifndef FERROVA_HTTP_WORKER_POOL_H_
#define FERROVA_HTTP_WORKER_POOL_H_

#include <functional>
#include <memory>

namespace ferrova::http {

class WorkerPool {
 public:
  using Job = std::function<void()>;

  WorkerPool();
  // Closes the pool without waiting: idle threads end, busy ones after
  // their job and the jobs still queued.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on an idle thread, or on a new one when none is idle. False
  // when no thread could be started; `job` is then destroyed unrun. A job
  // that throws ends only itself.
  bool Run(Job job);

  // Threads started so far (none of them has ended while the pool is open).
  int ThreadCount() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the threads, which outlive us
};

}  // namespace ferrova::http

#endif  // FERROVA_HTTP_WORKER_POOL_H_
