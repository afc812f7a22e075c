#include "log/activity_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "log/line_counter.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "temp_folder.h"

namespace ferrova::log {
namespace {

namespace fs = std::filesystem;

constexpr platform::CivilTime kMorning{2024, 3, 1, 9, 5, 3};

TEST(FormatLogLineTest, PrefixIsDateTimeAndOneBlank) {
  struct Case {
    platform::CivilTime time;
    const char* separator;
    const char* message;
    const char* expected;
  } cases[] = {
      {kMorning, ":", "启动程序", "2024-03-01 09:05:03 启动程序"},
      {{2023, 12, 31, 23, 59, 59}, ":", "", "2023-12-31 23:59:59 "},
      {{2024, 1, 2, 0, 0, 0}, ":", "x y", "2024-01-02 00:00:00 x y"},
      {{987, 7, 8, 10, 11, 12}, ":", "m", "0987-07-08 10:11:12 m"},
      {kMorning, ".", "m", "2024-03-01 09.05.03 m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLogLine(c.time, c.separator, c.message), c.expected)
        << c.expected;
  }
}

// A fresh log folder per test, with a clock the test can set.
class ActivityLogTest : public testing::Test {
 protected:
  void SetUp() override {
    prefix_ = platform::Utf8Path(folder_) + platform::kSeparator;
  }
  // A test may have taken the write permission away; the folder's removal
  // needs it back.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ec);
  }

  ActivityLog MakeLog(LogLimits limits = {}) {
    return ActivityLog(
        prefix_, [this] { return now_; }, limits);
  }

  fs::path File(const std::string& name) const { return folder_ / name; }

  std::string Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(File(name), std::ios::binary);
    out << bytes;
  }

  void WriteLines(const std::string& name, int count) const {
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes += "old\r\n";
    Write(name, bytes);
  }

  std::uint64_t Lines(const std::string& name) const {
    return CountFileLines(platform::Utf8Path(File(name)));
  }

  TempFolder temp_;
  const fs::path folder_ = temp_.path();
  std::string prefix_;
  platform::CivilTime now_ = kMorning;
};

TEST_F(ActivityLogTest, FlushAppendsLinesWithCrLfAndTheirOwnTime) {
  Write("log.txt", "earlier\r\n");
  ActivityLog log = MakeLog();
  log.Log("启动程序");
  now_.second = 4;
  log.Log("IP地址为127.0.0.1的用户查看目录: /srv");
  now_ = {2024, 3, 1, 10, 0, 0};  // the flush happens later
  log.Flush();
  EXPECT_EQ(Read("log.txt"),
            "earlier\r\n"
            "2024-03-01 09:05:03 启动程序\r\n"
            "2024-03-01 09:05:04 IP地址为127.0.0.1的用户查看目录: /srv\r\n");
  EXPECT_FALSE(fs::exists(File("log(1).txt")));
  // The written lines left the buffer: the next flush writes only the new one.
  log.Log("next");
  log.Flush();
  EXPECT_EQ(Read("log.txt"),
            "earlier\r\n"
            "2024-03-01 09:05:03 启动程序\r\n"
            "2024-03-01 09:05:04 IP地址为127.0.0.1的用户查看目录: /srv\r\n"
            "2024-03-01 10:00:00 next\r\n");
}

TEST_F(ActivityLogTest, RealClockStampsTheLocalTime) {
  ActivityLog log(prefix_);
  Write("log.txt", "");
  auto stamp = [](std::int64_t t) {
    return FormatLogLine(platform::LocalTimeOf(t), ":", "m");
  };
  std::string before = stamp(platform::NowSeconds());
  log.Log("m");
  std::string after = stamp(platform::NowSeconds());
  log.Flush();
  std::string line = Read("log.txt");
  EXPECT_TRUE(line == before + "\r\n" || line == after + "\r\n") << line;
  EXPECT_TRUE(std::regex_match(
      line, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d m\r\n")))
      << line;
}

TEST_F(ActivityLogTest, FileBelowLimitTakesWholeFlushThenRotatesNextTime) {
  WriteLines("log.txt", 49999);
  ActivityLog log = MakeLog();
  for (int i = 0; i < 3; ++i) log.Log("new");
  log.Flush();
  EXPECT_EQ(Lines("log.txt"), 50002u);
  EXPECT_FALSE(fs::exists(File("log(1).txt")));

  log.Log("after");
  log.Flush();
  EXPECT_EQ(Lines("log(1).txt"), 50002u);
  EXPECT_EQ(Read("log.txt"), "2024-03-01 09:05:03 after\r\n");
}

TEST_F(ActivityLogTest, FileAtLimitRotatesAndFirstRotationMakesOneGeneration) {
  WriteLines("log.txt", 50000);
  ActivityLog log = MakeLog();
  log.Log("new");
  log.Flush();
  EXPECT_EQ(Lines("log(1).txt"), 50000u);
  EXPECT_EQ(Read("log.txt"), "2024-03-01 09:05:03 new\r\n");
  EXPECT_FALSE(fs::exists(File("log(2).txt")));
  EXPECT_FALSE(fs::exists(File("log(3).txt")));
}

TEST_F(ActivityLogTest, RotationDropsOldestAndShiftsTheOthers) {
  WriteLines("log.txt", 50000);
  Write("log(1).txt", "one\r\n");
  Write("log(2).txt", "two\r\n");
  Write("log(3).txt", "three\r\n");
  ActivityLog log = MakeLog();
  log.Log("new");
  log.Flush();
  EXPECT_EQ(Read("log(3).txt"), "two\r\n");
  EXPECT_EQ(Read("log(2).txt"), "one\r\n");
  EXPECT_EQ(Lines("log(1).txt"), 50000u);
  EXPECT_EQ(Read("log.txt"), "2024-03-01 09:05:03 new\r\n");
}

TEST_F(ActivityLogTest, LinesWithLoneCrCountTowardsTheLimit) {
  // 25,000 "a\r" + 25,000 "b\n" = 50,000 lines although only half end in LF.
  std::string bytes;
  for (int i = 0; i < 25000; ++i) bytes += "a\rb\n";
  Write("log.txt", bytes);
  ActivityLog log = MakeLog();
  log.Log("new");
  log.Flush();
  EXPECT_EQ(Read("log(1).txt"), bytes);
}

TEST_F(ActivityLogTest, FailedRenameOfLogTxtKeepsItsLinesAndRetries) {
  // A folder named log(3).txt cannot be deleted as a file, so no generation
  // can move up and log.txt cannot become log(1).txt.
  WriteLines("log.txt", 50000);
  Write("log(1).txt", "one\r\n");
  Write("log(2).txt", "two\r\n");
  fs::create_directory(File("log(3).txt"));
  ActivityLog log = MakeLog();
  log.Log("first");
  log.Flush();
  EXPECT_EQ(Lines("log.txt"), 50001u);
  log.Log("second");
  log.Flush();
  EXPECT_EQ(Lines("log.txt"), 50002u);
  const std::string tail =
      "old\r\n2024-03-01 09:05:03 first\r\n2024-03-01 09:05:03 second\r\n";
  std::string current = Read("log.txt");
  EXPECT_EQ(current.substr(current.size() - tail.size()), tail);
  EXPECT_EQ(Read("log(1).txt"), "one\r\n");
  EXPECT_EQ(Read("log(2).txt"), "two\r\n");

  // Once the way is free, the next flush rotates the long file.
  fs::remove(File("log(3).txt"));
  log.Log("third");
  log.Flush();
  EXPECT_EQ(Lines("log(1).txt"), 50002u);
  EXPECT_EQ(Read("log(2).txt"), "one\r\n");
  EXPECT_EQ(Read("log(3).txt"), "two\r\n");
  EXPECT_EQ(Read("log.txt"), "2024-03-01 09:05:03 third\r\n");
}

TEST_F(ActivityLogTest, EmptyBufferTouchesNoFile) {
  Write("log.txt", "kept\r\n");
  auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(File("log.txt"), old_time);
  ActivityLog log = MakeLog();
  log.Flush();
  EXPECT_EQ(fs::last_write_time(File("log.txt")), old_time);
  EXPECT_EQ(Read("log.txt"), "kept\r\n");

  // Not even a missing log.txt is an error, or created, with nothing to write.
  fs::remove(File("log.txt"));
  EXPECT_NO_THROW(log.Flush());
  EXPECT_FALSE(fs::exists(File("log.txt")));
}

TEST_F(ActivityLogTest, MissingLogTxtIsNotCreatedAndLinesWaitInOrder) {
  ActivityLog log = MakeLog();
  log.Log("a");
  log.Log("b");
  EXPECT_THROW(log.Flush(), std::system_error);
  EXPECT_FALSE(fs::exists(File("log.txt")));
  log.Log("c");
  Write("log.txt", "");
  log.Flush();
  const std::string all =
      "2024-03-01 09:05:03 a\r\n2024-03-01 09:05:03 b\r\n"
      "2024-03-01 09:05:03 c\r\n";
  EXPECT_EQ(Read("log.txt"), all);
  // Written once: nothing of the kept lines stays behind for the next flush.
  log.Flush();
  EXPECT_EQ(Read("log.txt"), all);
}

TEST_F(ActivityLogTest, UnwritableLogKeepsOnlyTheNewestLines) {
  fs::create_directory(File("log.txt"));  // cannot be counted or opened
  ActivityLog log = MakeLog({.max_lines = 3});
  log.Log("1");
  log.Log("2");
  EXPECT_THROW(log.Flush(), std::system_error);
  // No flush between these: Log itself makes room, a failed flush finds
  // nothing to cut.
  for (const char* m : {"3", "4", "5"}) log.Log(m);
  EXPECT_THROW(log.Flush(), std::system_error);
  log.Log("6");
  fs::remove(File("log.txt"));
  Write("log.txt", "");
  log.Flush();
  // Lines 1 to 3 were dropped; the first write that succeeds says so.
  EXPECT_EQ(Read("log.txt"),
            "2024-03-01 09:05:03 警告：日志文件无法写入期间丢失了3行日志\r\n"
            "2024-03-01 09:05:03 4\r\n2024-03-01 09:05:03 5\r\n"
            "2024-03-01 09:05:03 6\r\n");
}

TEST_F(ActivityLogTest, ConcurrentLinesStayWholeAndInEachThreadsOrder) {
  Write("log.txt", "");
  ActivityLog log = MakeLog();
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLinesEach; ++i) {
        log.Log("t" + std::to_string(t) + " " + std::to_string(i));
      }
    });
  }
  // Flushes run while the threads log; nothing may be lost or reordered.
  for (int i = 0; i < 20; ++i) log.Flush();
  for (std::thread& thread : threads) thread.join();
  log.Flush();

  std::vector<int> next(kThreads, 0);
  std::string text = Read("log.txt");
  std::size_t start = 0;
  int total = 0;
  std::regex line_form("2024-03-01 09:05:03 t(\\d) (\\d+)");
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(start, end - start);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_form)) << line;
    int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]) << line;
    next[t] = std::stoi(m[2]) + 1;
    ++total;
    start = end + 2;
  }
  EXPECT_EQ(total, kThreads * kLinesEach);
}

TEST_F(ActivityLogTest, LineCountIsKeptNotReadAgainAtEveryFlush) {
  WriteLines("log.txt", 49990);
  ActivityLog log = MakeLog();
  log.Log("first");
  log.Flush();  // counts the file once: 49,991 lines now
  // Another program empties the file; the kept count does not notice, so
  // nine more lines take it to 50,000 and the next flush rotates.
  Write("log.txt", "");
  for (int i = 0; i < 9; ++i) log.Log("more");
  log.Flush();
  EXPECT_EQ(Lines("log.txt"), 9u);
  log.Log("rotates");
  log.Flush();
  EXPECT_EQ(Lines("log(1).txt"), 9u);
  EXPECT_EQ(Read("log.txt"), "2024-03-01 09:05:03 rotates\r\n");
}

TEST_F(ActivityLogTest, LineCountIsReadAgainAfterAWriteError) {
  Write("log.txt", "");
  ActivityLog log = MakeLog();
  log.Log("a");
  log.Flush();
  fs::remove(File("log.txt"));
  log.Log("b");
  EXPECT_THROW(log.Flush(), std::system_error);
  // The file that comes back is full: the count must be its own.
  WriteLines("log.txt", 50000);
  log.Flush();
  EXPECT_EQ(Lines("log(1).txt"), 50000u);
  EXPECT_EQ(Read("log.txt"), "2024-03-01 09:05:03 b\r\n");
}

TEST_F(ActivityLogTest, FullBufferMakesLogWaitForTheFlushNotDropLines) {
  struct Case {
    const char* what;
    LogLimits limits;
  } cases[] = {
      {"line bound", {.max_lines = 5, .flush_at_lines = 1000}},
      // Each line is 20 + 3 bytes: five fit into 115 bytes, a sixth not.
      {"byte bound", {.max_bytes = 115, .flush_at_lines = 1000}},
  };
  for (const Case& c : cases) {
    Write("log.txt", "");
    ActivityLog log = MakeLog(c.limits);
    std::atomic<int> logged{0};
    std::thread producer([&] {
      for (int i = 0; i < 6; ++i) {
        log.Log("l" + std::to_string(i) + "x");
        ++logged;
      }
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (logged < 5 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(logged, 5) << c.what << ": the sixth line must wait";
    log.Flush();  // makes room: the sixth line goes in
    producer.join();
    log.Flush();
    std::string expected;
    for (int i = 0; i < 6; ++i) {
      expected += "2024-03-01 09:05:03 l" + std::to_string(i) + "x\r\n";
    }
    EXPECT_EQ(Read("log.txt"), expected) << c.what;
  }
}

TEST_F(ActivityLogTest, FlushLoopWritesAtOncePastTheThreshold) {
  Write("log.txt", "");
  // A tick far away: only the threshold can make the loop write.
  ActivityLog log = MakeLog({.flush_at_lines = 50});
  std::atomic<bool> stop{false};
  std::thread flusher([&] { log.RunFlushLoop(stop, std::chrono::hours(1)); });
  for (int i = 0; i < 49; ++i) log.Log("below");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Lines("log.txt"), 0u);  // below the threshold the tick decides
  log.Log("at");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Lines("log.txt") < 50 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(Lines("log.txt"), 50u);
  // Fifty more lines wake the loop once more, and it then sees the flag.
  stop = true;
  for (int i = 0; i < 50; ++i) log.Log("end");
  flusher.join();
}

TEST_F(ActivityLogTest, FlushLoopKeepsUpWithManyThreadsAndLosesNothing) {
  Write("log.txt", "");
  // A small buffer: the threads keep running into its bound and must wait.
  ActivityLog log = MakeLog({.max_lines = 200, .flush_at_lines = 50});
  std::atomic<bool> stop{false};
  std::thread flusher(
      [&] { log.RunFlushLoop(stop, std::chrono::milliseconds(20)); });
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 5000;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&log, t] {
      for (int i = 0; i < kLinesEach; ++i) {
        log.Log("t" + std::to_string(t) + " " + std::to_string(i));
      }
    });
  }
  for (std::thread& producer : producers) producer.join();
  stop = true;
  flusher.join();
  log.Flush();
  EXPECT_EQ(Lines("log.txt"), kThreads * kLinesEach);
  EXPECT_EQ(Read("log.txt").find("丢失"), std::string::npos);
}

TEST_F(ActivityLogTest, UnwritableLogDropsOldestByBytesAndSaysHowMany) {
  fs::create_directory(File("log.txt"));
  // 20 + 100 bytes a line: 8 lines fit into 1,000 bytes.
  ActivityLog log = MakeLog({.max_bytes = 1000});
  const std::string pad(97, 'p');
  auto message = [&pad](int i) {
    char number[4];
    std::snprintf(number, sizeof number, "%03d", i);
    return number + pad;
  };
  log.Log(message(0));
  EXPECT_THROW(log.Flush(), std::system_error);
  for (int i = 1; i < 50; ++i) {
    log.Log(message(i));  // does not wait: log.txt cannot be written
  }
  EXPECT_THROW(log.Flush(), std::system_error);  // still failing: counts add up
  log.Log(message(50));
  fs::remove(File("log.txt"));
  Write("log.txt", "");
  now_.second = 30;
  log.Flush();
  std::string expected =
      "2024-03-01 09:05:30 警告：日志文件无法写入期间丢失了43行日志\r\n";
  for (int i = 43; i <= 50; ++i) {
    expected += "2024-03-01 09:05:03 " + message(i) + "\r\n";
  }
  EXPECT_EQ(Read("log.txt"), expected);
  // Reported once: the next write has no such line.
  log.Log("next");
  log.Flush();
  EXPECT_EQ(Read("log.txt"), expected + "2024-03-01 09:05:30 next\r\n");
}

TEST_F(ActivityLogTest, WarningsBeyondTheLimitPerAddressAreCountedOnceAMinute) {
  Write("log.txt", "");
  ActivityLog log = MakeLog({.warnings_per_minute = 3});
  for (int i = 0; i < 5; ++i)
    log.LogWarning("10.0.0.9", "w9 " + std::to_string(i));
  log.LogWarning("10.0.0.8", "w8");  // another address has its own count
  log.Log("view by 10.0.0.9");       // views, downloads etc. always count
  now_.second = 59;  // 56 s after the first warning: the same minute
  log.LogWarning("10.0.0.9", "w9 late");
  log.Flush();
  EXPECT_EQ(Read("log.txt"),
            "2024-03-01 09:05:03 w9 0\r\n2024-03-01 09:05:03 w9 1\r\n"
            "2024-03-01 09:05:03 w9 2\r\n2024-03-01 09:05:03 w8\r\n"
            "2024-03-01 09:05:03 view by 10.0.0.9\r\n");

  // The minute is over: the next flush says what was left out.
  now_ = {2024, 3, 1, 9, 6, 3};
  log.Flush();
  const std::string summary =
      "2024-03-01 09:06:03 警告：IP地址为10.0.0.9的用户一分钟内警告过多，"
      "3条警告未写入日志\r\n";
  std::string file = Read("log.txt");
  EXPECT_EQ(file.substr(file.size() - summary.size()), summary);
  EXPECT_EQ(file.find("10.0.0.8的用户"), std::string::npos);

  // A new minute, a new count; the summary also comes before the warning
  // that opens the next minute when no flush came between.
  for (int i = 0; i < 4; ++i) log.LogWarning("10.0.0.9", "again");
  now_ = {2024, 3, 1, 9, 7, 3};
  log.LogWarning("10.0.0.9", "next minute");
  log.Flush();
  const std::string tail =
      "2024-03-01 09:06:03 again\r\n2024-03-01 09:06:03 again\r\n"
      "2024-03-01 09:06:03 again\r\n"
      "2024-03-01 09:07:03 警告：IP地址为10.0.0.9的用户一分钟内警告过多，"
      "1条警告未写入日志\r\n"
      "2024-03-01 09:07:03 next minute\r\n";
  file = Read("log.txt");
  ASSERT_GE(file.size(), tail.size());
  EXPECT_EQ(file.substr(file.size() - tail.size()), tail);
}

void ShortPause() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

TEST(RunFlushLoopTest, FlushesUntilStoppedAndSwallowsFailures) {
  std::atomic<bool> stop{false};
  std::atomic<int> flushes{0};
  std::thread loop([&] {
    RunFlushLoopWith(stop, ShortPause, [&] {
      ++flushes;
      throw std::system_error(std::make_error_code(std::errc::io_error));
    });
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (flushes < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop = true;
  int at_stop = flushes;
  loop.join();
  EXPECT_GE(at_stop, 3);
  EXPECT_LE(flushes - at_stop, 1);  // at most one more flush after the flag
}

TEST(RunFlushLoopTest, StopSetBeforeStartFlushesNothing) {
  std::atomic<bool> stop{true};
  int flushes = 0;
  RunFlushLoopWith(stop, ShortPause, [&] { ++flushes; });
  EXPECT_EQ(flushes, 0);
}

}  // namespace
}  // namespace ferrova::log
