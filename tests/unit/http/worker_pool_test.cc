#include "http/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace ferrova::http {
namespace {

constexpr auto kWait = std::chrono::seconds(10);
// Longer than any test: threads stay.
constexpr auto kLongIdle = std::chrono::minutes(10);

// A count that jobs raise and the test waits on, with a bound so that a
// fault fails the test instead of hanging it.
class Counter {
 public:
  // Notifies under the lock: the waiter may see the new value, return and
  // destroy the counter as soon as the lock is free.
  void Add() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++value_;
    changed_.notify_all();
  }
  int Value() {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  bool WaitFor(int value) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return value_ >= value; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int value_ = 0;
};

// Raises `counter` when destroyed: a job has fully ended, what it held is
// gone, when the last copy of its lambda is.
struct RaiseOnDestroy {
  explicit RaiseOnDestroy(Counter* counter) : counter(counter) {}
  ~RaiseOnDestroy() { counter->Add(); }
  Counter* counter;
};

// A number of the calling thread's own that no other thread ever gets, so
// a set of them counts the threads that ran jobs. A std::thread::id would
// not: a new thread may take over the id of one that has ended.
int ThreadSerial() {
  static std::atomic<int> last{0};
  thread_local const int serial = ++last;
  return serial;
}

// The serials of the threads that ran jobs; any thread.
class Threads {
 public:
  void Record() {
    std::lock_guard<std::mutex> lock(mutex_);
    serials_.insert(ThreadSerial());
  }
  std::set<int> Serials() {
    std::lock_guard<std::mutex> lock(mutex_);
    return serials_;
  }

 private:
  std::mutex mutex_;
  std::set<int> serials_;
};

// A job that holds `ended` until it is destroyed and records its thread.
WorkerPool::Job RecordingJob(Counter* ended, Threads* threads) {
  auto guard = std::make_shared<RaiseOnDestroy>(ended);
  return [guard, threads] { threads->Record(); };
}

TEST(WorkerPoolTest, JobsOneAfterAnotherShareOneThread) {
  WorkerPool pool(kLongIdle);
  Counter ended;
  Threads threads;
  for (int i = 1; i <= 50; ++i) {
    ASSERT_TRUE(pool.Run(RecordingJob(&ended, &threads)));
    ASSERT_TRUE(ended.WaitFor(i)) << "job " << i << " did not end";
  }
  const std::set<int> serials = threads.Serials();
  EXPECT_EQ(serials.size(), 1u);
  EXPECT_EQ(serials.count(ThreadSerial()), 0u);
}

TEST(WorkerPoolTest, JobsAtOnceEachGetAThreadAndTheThreadsAreKept) {
  WorkerPool pool(kLongIdle);
  constexpr int kJobs = 8;
  Threads all_rounds;
  for (int round = 0; round < 3; ++round) {
    // Every job waits until all of them run: only one thread per job lets
    // this finish.
    Counter running;
    Counter ended;
    Threads this_round;
    for (int i = 0; i < kJobs; ++i) {
      auto guard = std::make_shared<RaiseOnDestroy>(&ended);
      ASSERT_TRUE(pool.Run([guard, &running, &this_round, &all_rounds] {
        this_round.Record();
        all_rounds.Record();
        running.Add();
        running.WaitFor(kJobs);
      }));
    }
    ASSERT_TRUE(running.WaitFor(kJobs)) << "round " << round;
    ASSERT_TRUE(ended.WaitFor(kJobs)) << "round " << round;
    EXPECT_EQ(this_round.Serials().size(), std::size_t{kJobs})
        << "round " << round;
    // The later rounds run on the threads of the first, no new ones.
    EXPECT_EQ(all_rounds.Serials().size(), std::size_t{kJobs})
        << "round " << round;
  }
}

TEST(WorkerPoolTest, AThrowingJobEndsOnlyItself) {
  WorkerPool pool(kLongIdle);
  Counter ended;
  Threads threads;
  ASSERT_TRUE(
      pool.Run([guard = std::make_shared<RaiseOnDestroy>(&ended), &threads] {
        threads.Record();
        throw std::runtime_error("job failed");
      }));
  ASSERT_TRUE(ended.WaitFor(1));
  // The thread that ran the failed job serves the next one.
  ASSERT_TRUE(pool.Run(RecordingJob(&ended, &threads)));
  ASSERT_TRUE(ended.WaitFor(2));
  EXPECT_EQ(threads.Serials().size(), 1u);
}

// Raises the counter of the thread it belongs to when that thread ends.
struct ThreadEnd {
  Counter* counter = nullptr;
  ~ThreadEnd() {
    if (counter != nullptr) counter->Add();
  }
};
thread_local ThreadEnd thread_end;

TEST(WorkerPoolTest, ClosingEndsIdleThreadsAndLetsABusyJobFinish) {
  Counter threads_ended;
  Counter started;
  Counter finished;
  std::mutex release_mutex;
  std::condition_variable released;
  bool release = false;
  {
    WorkerPool pool(kLongIdle);
    // One thread goes idle, one is busy when the pool closes.
    ASSERT_TRUE(pool.Run([&] {
      thread_end.counter = &threads_ended;
      started.Add();
      std::unique_lock<std::mutex> lock(release_mutex);
      released.wait_for(lock, kWait, [&] { return release; });
      finished.Add();
    }));
    ASSERT_TRUE(started.WaitFor(1));
    ASSERT_TRUE(pool.Run([&] {
      thread_end.counter = &threads_ended;
      started.Add();
    }));
    ASSERT_TRUE(started.WaitFor(2));
  }
  ASSERT_TRUE(threads_ended.WaitFor(1)) << "the idle thread did not end";
  {
    std::lock_guard<std::mutex> lock(release_mutex);
    release = true;
  }
  released.notify_all();
  ASSERT_TRUE(finished.WaitFor(1));
  EXPECT_TRUE(threads_ended.WaitFor(2)) << "the busy thread did not end";
}

TEST(WorkerPoolTest, IdleThreadsEndAndNewOnesStartForLaterJobs) {
  WorkerPool pool(std::chrono::milliseconds(50));
  Counter threads_ended;
  Counter ran;
  Threads threads;
  for (int round = 1; round <= 3; ++round) {
    // Two jobs at once: two threads, both ending once idle.
    Counter running;
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(pool.Run([&] {
        thread_end.counter = &threads_ended;
        threads.Record();
        running.Add();
        running.WaitFor(2);
        ran.Add();
      }));
    }
    ASSERT_TRUE(ran.WaitFor(2 * round)) << "round " << round;
    ASSERT_TRUE(threads_ended.WaitFor(2 * round)) << "round " << round;
    // Each round's jobs ran on two threads of their own, started for them.
    EXPECT_EQ(threads.Serials().size(), 2u * round) << "round " << round;
  }
}

TEST(WorkerPoolTest, SpareThreadsEndSoonerAndTheKeptOnesStay) {
  constexpr int kKept = 2;
  constexpr int kJobs = 6;
  Counter threads_ended;
  Threads threads;
  {
    WorkerPool pool(kLongIdle, kKept, std::chrono::milliseconds(50));
    for (int round = 0; round < 2; ++round) {
      // All jobs at once: in the first round a thread each; in the second,
      // the kept threads are still there and no more end.
      const int jobs = round == 0 ? kJobs : kKept;
      Counter running;
      Counter ran;
      for (int i = 0; i < jobs; ++i) {
        ASSERT_TRUE(pool.Run([&, jobs] {
          thread_end.counter = &threads_ended;
          threads.Record();
          running.Add();
          running.WaitFor(jobs);
          ran.Add();
        }));
      }
      ASSERT_TRUE(ran.WaitFor(jobs)) << "round " << round;
      ASSERT_TRUE(threads_ended.WaitFor(kJobs - kKept)) << "round " << round;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(threads_ended.Value(), kJobs - kKept) << "round " << round;
      EXPECT_EQ(threads.Serials().size(), std::size_t{kJobs})
          << "round " << round;
    }
  }
  // Closing ends the kept ones; they count here before the counter goes.
  ASSERT_TRUE(threads_ended.WaitFor(kJobs));
}

TEST(WorkerPoolTest, AThreadBusyAgainBeforeItsIdleTimeStays) {
  WorkerPool pool(std::chrono::milliseconds(500));
  Counter ended;
  Threads threads;
  for (int i = 1; i <= 10; ++i) {
    ASSERT_TRUE(pool.Run(RecordingJob(&ended, &threads)));
    ASSERT_TRUE(ended.WaitFor(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(threads.Serials().size(), 1u);
}

// A job may ask for a thread of its own (never an idle one), and may end
// its thread when it returns; the pool counts on with the threads it has.
TEST(WorkerPoolTest, NewThreadsForTheAskingAndThreadsThatEndAfterTheirJob) {
  WorkerPool pool(kLongIdle);
  Counter ended;
  Threads threads;
  ASSERT_TRUE(pool.Run(RecordingJob(&ended, &threads)));
  ASSERT_TRUE(ended.WaitFor(1));
  // One thread idle now; the job still gets a new one.
  ASSERT_TRUE(pool.RunOnNewThread(RecordingJob(&ended, &threads)));
  ASSERT_TRUE(ended.WaitFor(2));
  EXPECT_EQ(threads.Serials().size(), 2u);

  // Two threads idle; one ends after its job, long before its idle time.
  Counter threads_ended;
  ASSERT_TRUE(pool.Run([&] {
    thread_end.counter = &threads_ended;
    WorkerPool::EndThisThreadAfterJob();
  }));
  ASSERT_TRUE(threads_ended.WaitFor(1));

  // The one left is idle, and a second job at once gets a new thread: a
  // job queued for the thread that ended would never run.
  Counter running;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pool.Run([&] {
      threads.Record();
      running.Add();
      running.WaitFor(2);
    }));
  }
  ASSERT_TRUE(running.WaitFor(2));
  EXPECT_EQ(threads.Serials().size(), 3u);
  // The other threads stay.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(threads_ended.Value(), 1);
}

}  // namespace
}  // namespace ferrova::http
