// The activity log: timestamped lines buffered in memory by any thread and
// appended to log.txt once a second by the timer thread, with rotation of
// the file set log.txt, log(1).txt, log(2).txt, log(3).txt.
#ifndef FERROVA_LOG_ACTIVITY_LOG_H_
#define FERROVA_LOG_ACTIVITY_LOG_H_

#include <atomic>
#include <string>
#include <string_view>

namespace ferrova::log {

// The current log file's name in the log folder.
inline constexpr std::string_view kLogFileName = "log.txt";

// Creates the process-wide buffer; log files go into `log_folder`, which
// ends in a separator. Called once by start-up before the first Log.
void CreateActivityLog(std::string log_folder);
// Releases the buffer; only after the flush loop has ended.
void ReleaseActivityLog();

// Appends "yyyy-mm-dd hh:nn:ss " + message to the buffer. Any thread; never
// touches the disk; when the buffer is full it waits for the flush. Text
// that came from a request must have passed ShownRequestText (log/escape.h)
// first.
void Log(std::string_view message);
// Like Log, for a warning that the client at `address` caused (a failed
// login, a request for a missing path): beyond 1,000 a minute from one
// address they are counted instead, and one line a minute says how many.
void LogWarning(std::string_view address, std::string_view message);

// Moves the buffered lines into log.txt, rotating first when it holds 50,000
// lines or more. Only the flush loop calls it. Throws on a failure to count,
// create, open or write log.txt.
void FlushLog();

// Until `stop` is set: sleep 1000 ms, or less once many lines wait, then
// FlushLog. The flag is tested before each sleep; flush failures are
// swallowed (the lines are kept, within a bound).
void RunFlushLoop(const std::atomic<bool>& stop);

}  // namespace ferrova::log

#endif  // FERROVA_LOG_ACTIVITY_LOG_H_
