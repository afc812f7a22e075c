/*
 * Runs a real TTimerThread over a log file in a temporary folder and times it with the steady
 * clock. One test stops it before ConfigurationSettled and expects an empty file; the other
 * settles it first, waits for the logged text to appear and then times the stop.
 */
#include "app/threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "log/process_log.h"
#include "platform/fs.h"
#include "temp_folder.h"

namespace ferrova {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The process-wide log over a fresh folder holding an empty log.txt.
class TimerThreadTest : public testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(folder_ / "log.txt").close();
    log::CreateActivityLog(platform::Utf8Path(folder_) + platform::kSeparator);
  }
  void TearDown() override { log::ReleaseActivityLog(); }

  std::string LogText() const {
    // Binary mode keeps the CR LF that the second test looks for.
    std::ifstream in(folder_ / "log.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempFolder temp_;
  // Takes its value from temp_, so it must be declared after it.
  const fs::path folder_ = temp_.path();
};

TEST_F(TimerThreadTest, StoppedBeforeTheConfigurationIsSettledDoesNothing) {
  log::Log("waiting");
  auto start = Clock::now();
  {
    TTimerThread timer;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    timer.Stop();
    timer.Join();
  }
  // Held back all along: no flush although more than a second passed.
  EXPECT_EQ(LogText(), "");
  // The sleep takes 1200 ms, which leaves 500 ms for Stop and Join.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1700));
}

TEST_F(TimerThreadTest, FlushesOnceSettledAndEndsSoonAfterItsStopFlag) {
  TTimerThread timer;
  timer.ConfigurationSettled(Config{});
  log::Log("first");
  auto deadline = Clock::now() + std::chrono::seconds(5);
  // The deadline turns a flush that does not come into a failed check below rather than an endless
  // loop.
  while (LogText().find("first") == std::string::npos &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(LogText().find(" first\r\n"), std::string::npos);

  auto stop = Clock::now();
  timer.Stop();
  timer.Join();
  EXPECT_LT(Clock::now() - stop, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace ferrova
