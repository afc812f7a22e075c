// The activity log: timestamped lines buffered in memory by any thread and
// appended to log.txt once a second by the timer thread, with rotation of
// the file set log.txt, log(1).txt, log(2).txt, log(3).txt.
//
// ActivityLog is the log as an object: the buffer, its lock, the flush into
// the file set of one folder, and the clock that stamps the lines. The free
// functions at the end use one process-wide instance; tests make their own
// with a folder and a clock of their choice.
#ifndef FERROVA_LOG_ACTIVITY_LOG_H_
#define FERROVA_LOG_ACTIVITY_LOG_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace ferrova::log {

// The current log file's name in the log folder.
inline constexpr std::string_view kLogFileName = "log.txt";

// log.txt is rotated when a flush finds it holding this many lines or more.
inline constexpr std::uint64_t kRotateAtLines = 50000;
// While log.txt cannot be written the buffer keeps at most this many lines,
// dropping the oldest.
inline constexpr std::size_t kMaxBufferedLines = 100000;
inline constexpr std::chrono::milliseconds kFlushPause{1000};

// "yyyy-mm-dd hh:nn:ss " + message, `time_separator` between the pieces of
// the time.
std::string FormatLogLine(const platform::CivilTime& time,
                          std::string_view time_separator,
                          std::string_view message);

// Counts lines the way a text reader splits them: a line ends at LF, at
// CR LF or at a CR not followed by LF; a last line without terminator counts.
// Bytes may arrive in pieces split anywhere, CR LF included.
class LineCounter {
 public:
  void Feed(std::string_view bytes);
  std::uint64_t Total() const { return count_ + (pending_cr_ || open_line_); }

 private:
  std::uint64_t count_ = 0;
  bool pending_cr_ = false;  // the last byte was a CR whose line is not counted
  bool open_line_ = false;   // bytes of an unterminated line were seen
};

// The lines of a file as LineCounter counts them. Throws std::system_error
// when the file cannot be opened or read.
std::uint64_t CountFileLines(const std::string& path);

// Until `stop` is set: sleep `pause`, then `flush`. The flag is tested before
// each sleep. What `flush` throws is swallowed: a failed flush shows nothing
// and the loop goes on.
void RunFlushLoopWith(const std::atomic<bool>& stop,
                      std::chrono::milliseconds pause,
                      const std::function<void()>& flush);

class ActivityLog {
 public:
  using Clock = std::function<platform::CivilTime()>;

  // The computer's local time, now.
  static platform::CivilTime LocalNow();

  // Log files go into `log_folder`, which ends in a separator.
  explicit ActivityLog(std::string log_folder, Clock clock = LocalNow,
                       std::size_t max_buffered = kMaxBufferedLines);
  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

  // Stamps the message with the clock and appends it. Any thread; the lock
  // is held for the append alone.
  void Log(std::string_view message);

  // Moves every buffered line into log.txt (rotating first at
  // kRotateAtLines), each followed by CR LF. An empty buffer touches no file.
  // Not for concurrent use with itself. Throws std::system_error when log.txt
  // cannot be counted, re-created, opened or written; the lines not written
  // go back to the front of the buffer, within its bound.
  void Flush();

 private:
  void Rotate();
  void KeepUnwritten(std::deque<std::string>& batch, std::size_t written);

  const std::string folder_;
  const Clock clock_;
  const std::string time_separator_;
  const std::size_t max_buffered_;

  mutable std::mutex mutex_;
  std::deque<std::string> lines_;  // guarded by mutex_, oldest first
};

// The process-wide log.

// Creates the process-wide buffer; log files go into `log_folder`, which
// ends in a separator. Called once by start-up before the first Log.
void CreateActivityLog(std::string log_folder);
// Releases the buffer; only after the flush loop has ended.
void ReleaseActivityLog();

// Appends "yyyy-mm-dd hh:nn:ss " + message to the buffer. Any thread; takes
// the log lock for the append only, never touches the disk. Text that came
// from a request must have passed ShownRequestText (log/escape.h) first.
void Log(std::string_view message);

// Moves the buffered lines into log.txt, rotating first when it holds 50,000
// lines or more. Only the flush loop calls it. Throws on a failure to count,
// create, open or write log.txt.
void FlushLog();

// Until `stop` is set: sleep 1000 ms, then FlushLog. The flag is tested
// before each sleep; flush failures are swallowed (the lines are kept,
// within a bound).
void RunFlushLoop(const std::atomic<bool>& stop);

}  // namespace ferrova::log

#endif  // FERROVA_LOG_ACTIVITY_LOG_H_
