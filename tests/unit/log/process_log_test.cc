// The process-wide log behind Log and FlushLog, as start-up, shutdown and
// the tests replace it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "log/activity_log.h"
#include "temp_folder.h"

namespace ferrova::log {
namespace {

// Each thread keeps the buffer it saw last: after a release and a new
// buffer, a thread that logged before must log into the new one, and a line
// logged while there was none goes nowhere.
TEST(ProcessLogTest, ThreadsFollowTheBufferAcrossReleaseAndRecreation) {
  const TempFolder temp;
  temp.Write("first/log.txt", "");
  temp.Write("second/log.txt", "");
  auto log_from_other_thread = [](const std::string& message) {
    std::thread([message] { Log(message); }).join();
  };
  // A thread that lives through the whole test, logging once per stage.
  std::string stage;
  std::mutex mutex;
  std::condition_variable changed;
  int step = 0;
  std::thread worker([&] {
    for (int want = 1; want <= 3; ++want) {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return step >= want; });
      Log("worker " + stage);
      step = -want;
      changed.notify_all();
    }
  });
  auto worker_logs = [&](int at, const std::string& name) {
    std::unique_lock<std::mutex> lock(mutex);
    stage = name;
    step = at;
    changed.notify_all();
    changed.wait(lock, [&] { return step == -at; });
  };

  CreateActivityLog(temp.WithSeparator() + "first/");
  Log("main first");
  worker_logs(1, "first");
  FlushLog();
  ReleaseActivityLog();
  Log("main none");
  worker_logs(2, "none");
  FlushLog();
  CreateActivityLog(temp.WithSeparator() + "second/");
  Log("main second");
  worker_logs(3, "second");
  log_from_other_thread("other second");
  FlushLog();
  ReleaseActivityLog();
  worker.join();

  auto messages = [&](const std::string& file) {
    std::string text = temp.Read(file);
    std::string shown;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find("\r\n", start);
      shown += text.substr(start + 20, end - start - 20) + "|";
      start = end + 2;
    }
    return shown;
  };
  EXPECT_EQ(messages("first/log.txt"), "main first|worker first|");
  EXPECT_EQ(messages("second/log.txt"),
            "main second|worker second|other second|");
}

}  // namespace
}  // namespace ferrova::log
