// The activity log as an object: timestamped lines buffered in memory by any
// thread, their lock, the flush into the file set log.txt, log(1).txt,
// log(2).txt, log(3).txt of one folder, and the clock that stamps the lines.
// The free functions of log/process_log.h use one process-wide instance;
// tests make their own with a folder, a clock and limits of their choice.
#ifndef FERROVA_LOG_ACTIVITY_LOG_H_
#define FERROVA_LOG_ACTIVITY_LOG_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "log/line_counter.h"
#include "platform/clock.h"

namespace ferrova::log {

// The current log file's name in the log folder.
inline constexpr std::string_view kLogFileName = "log.txt";

// log.txt is rotated when a flush finds it holding this many lines or more.
inline constexpr std::uint64_t kRotateAtLines = 50000;
inline constexpr std::chrono::milliseconds kFlushPause{1000};

// How much the buffer holds, when the flusher writes before its tick, and
// how many warnings one client address may write a minute.
struct LogLimits {
  // At this many lines or bytes a request thread waits for the flush; while
  // log.txt cannot be written the oldest lines are dropped instead.
  std::size_t max_lines = 100000;
  std::size_t max_bytes = 64 * 1024 * 1024;
  // The flusher writes at once, without waiting for its tick, from here on.
  std::size_t flush_at_lines = 10000;
  // Further warnings of one address within a minute are only counted.
  std::size_t warnings_per_minute = 1000;
};

// "yyyy-mm-dd hh:nn:ss " + message, `time_separator` between the pieces of
// the time.
std::string FormatLogLine(const platform::CivilTime& time,
                          std::string_view time_separator,
                          std::string_view message);

// The line that opens the first write after lines were dropped.
std::string LostLinesMessage(std::uint64_t lost);
// The line that says how many warnings of `address` were left out.
std::string LeftOutWarningsMessage(std::string_view address,
                                   std::uint64_t left_out);

// Until `stop` is set: `wait`, then `flush`. The flag is tested before each
// wait. What `flush` throws is swallowed: a failed flush shows nothing and
// the loop goes on.
void RunFlushLoopWith(const std::atomic<bool>& stop,
                      const std::function<void()>& wait,
                      const std::function<void()>& flush);

class ActivityLog {
 public:
  using Clock = std::function<platform::CivilTime()>;

  // The computer's local time, now.
  static platform::CivilTime LocalNow();

  // Log files go into `log_folder`, which ends in a separator.
  explicit ActivityLog(std::string log_folder, Clock clock = LocalNow,
                       LogLimits limits = {});
  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

  // Stamps the message with the clock and appends it. Any thread; never
  // touches the disk. When the buffer is full it waits for the flusher to
  // take the lines, unless the last flush failed: then the oldest line is
  // dropped and counted.
  void Log(std::string_view message);
  // Like Log for a warning caused by `address` (a failed login, a suspicious
  // request): beyond the limit per minute of that address it is counted
  // instead, and a flush after the minute writes how many were left out.
  void LogWarning(std::string_view address, std::string_view message);

  // Moves every buffered line into log.txt (rotating first at
  // kRotateAtLines), each followed by CR LF; when lines were dropped since
  // the last write, a line saying how many goes first. An empty buffer
  // touches no file. Not for concurrent use with itself. Throws
  // std::system_error when log.txt cannot be counted, re-created, opened or
  // written; the lines not written go back to the front of the buffer,
  // within its bound.
  void Flush();

  // Until `stop` is set: waits up to `pause`, or less once the buffer has
  // passed its flush threshold, then flushes. The flag is tested before each
  // wait. When it ends, Log no longer waits for a flush.
  void RunFlushLoop(const std::atomic<bool>& stop,
                    std::chrono::milliseconds pause = kFlushPause);

 private:
  struct WarningWindow {
    std::int64_t start = 0;  // clock seconds of the window's first warning
    std::uint64_t written = 0;
    std::uint64_t left_out = 0;
  };

  void Append(std::string line);
  bool Full(std::size_t incoming) const;
  bool FlushDue() const;
  void DropOldest();
  void PushFront(std::string line);
  void SweepWarningWindows(std::int64_t now_seconds,
                           const platform::CivilTime& now);
  void WaitForWork(std::chrono::milliseconds pause);
  void Write(std::deque<std::string>& batch, std::size_t* written);
  void Rotate();
  void KeepUnwritten(std::deque<std::string>& batch, std::size_t written,
                     bool lost_line_first, std::uint64_t reported);

  const std::string folder_;
  const Clock clock_;
  const std::string time_separator_;
  const LogLimits limits_;

  std::mutex mutex_;
  // Producers wait on it for room; the flusher for lines to write.
  std::condition_variable room_;
  std::condition_variable work_;
  // Guarded by mutex_:
  std::deque<std::string> lines_;  // oldest first
  std::size_t bytes_ = 0;          // of the lines in lines_
  std::size_t waiting_ = 0;        // producers waiting for room
  bool writable_ = true;           // the last flush succeeded (or none ran)
  bool flusher_gone_ = false;      // the flush loop has ended
  std::uint64_t lost_ = 0;         // dropped since the last good write
  std::map<std::string, WarningWindow, std::less<>> warnings_;

  // The flusher's own: log.txt's lines as counted at start, after a
  // rotation or after an error, plus every line written since.
  std::optional<LineCounter> counted_;
};

}  // namespace ferrova::log

#endif  // FERROVA_LOG_ACTIVITY_LOG_H_
