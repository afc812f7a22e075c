/*
 * Buffers time-stamped lines from many threads and lets one flusher move them to disk. Log and
 * LogWarning build a line and hand it to Append, which queues it under mutex_ and wakes the
 * flusher once enough has gathered. Flush swaps the queue out under the lock and writes with the
 * lock released, so lines can be added meanwhile. The outcome is kept in writable_: while it is
 * false, a full buffer drops its oldest lines instead of making producers wait, and lost_ counts
 * them for a later message.
 */
#include "log/activity_log.h"

#include <exception>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "text/time_stamp.h"

namespace ferrova::log {
namespace {

// Lines are written in pieces of about this size: few writes, and a failure
// loses track of at most one piece.
constexpr std::size_t kWriteChunk = 64 * 1024;
constexpr std::int64_t kWarningWindowSeconds = 60;

// Seconds on a scale of the clock's own: only differences are used, so the
// civil time is read as if it were UTC.
std::int64_t SecondsOf(const platform::CivilTime& t) {
  using namespace std::chrono;
  const sys_days days{year{t.year} / t.month / t.day};
  // 1970-01-02 00:01:05 gives 86400 + 65 = 86465.
  return static_cast<std::int64_t>(days.time_since_epoch().count()) * 86400 +
         t.hour * 3600 + t.minute * 60 + t.second;
}

}  // namespace

std::string FormatLogLine(const platform::CivilTime& time,
                          std::string_view time_separator,
                          std::string_view message) {
  // One allocation for the whole line.
  std::string line;
  line.reserve(text::kTimeStampBytes + 2 * time_separator.size() + 1 +
               message.size());
  text::AppendTimeStamp(line, time, time_separator);
  line.push_back(' ');
  line.append(message);
  return line;
}

std::string LostLinesMessage(std::uint64_t lost) {
  return "警告：日志文件无法写入期间丢失了" + std::to_string(lost) + "行日志";
}

std::string LeftOutWarningsMessage(std::string_view address,
                                   std::uint64_t left_out) {
  return "警告：IP地址为" + std::string(address) + "的用户一分钟内警告过多，" +
         std::to_string(left_out) + "条警告未写入日志";
}

void RunFlushLoopWith(const std::atomic<bool>& stop,
                      const std::function<void()>& wait,
                      const std::function<void()>& flush) {
  // A stop set during the wait still gets one last flush.
  while (!stop.load()) {
    wait();
    try {
      flush();
    } catch (const std::exception&) {
      // The lines stay buffered (within the bound) for the next tick.
    }
  }
}

platform::CivilTime ActivityLog::LocalNow() {
  return platform::LocalTimeOf(platform::NowSeconds());
}

ActivityLog::ActivityLog(std::string log_folder, Clock clock, LogLimits limits)
    : folder_(std::move(log_folder)),
      clock_(std::move(clock)),
      time_separator_(platform::LocalTimeSeparator()),
      limits_(limits) {}

void ActivityLog::Log(std::string_view message) {
  Append(FormatLogLine(clock_(), time_separator_, message));
}

void ActivityLog::LogWarning(std::string_view address,
                             std::string_view message) {
  const platform::CivilTime now = clock_();
  const std::int64_t seconds = SecondsOf(now);
  std::uint64_t left_out_before = 0;
  bool write = true;
  {
    // The lock must end with this block: Append takes the same mutex, which is not recursive.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = warnings_.find(address);
    if (it == warnings_.end()) {
      it =
          warnings_.emplace(std::string(address), WarningWindow{seconds}).first;
    }
    WarningWindow& window = it->second;
    // A clock set back starts a new window too.
    if (seconds - window.start >= kWarningWindowSeconds ||
        seconds < window.start) {
      left_out_before = window.left_out;
      window = WarningWindow{seconds};
    }
    // With a limit of 1000, the 1000th warning finds 999 written and goes out; the 1001st finds
    // 1000 and is only counted.
    if (window.written >= limits_.warnings_per_minute) {
      ++window.left_out;
      write = false;
    } else {
      ++window.written;
    }
  }
  if (left_out_before > 0) {
    Append(FormatLogLine(now, time_separator_,
                         LeftOutWarningsMessage(address, left_out_before)));
  }
  if (write) Append(FormatLogLine(now, time_separator_, message));
}

// Call with mutex_ held. An empty buffer is never full, which also ends the dropping loop in
// Append.
bool ActivityLog::Full(std::size_t incoming) const {
  // One line always fits, however long.
  return !lines_.empty() && (lines_.size() >= limits_.max_lines ||
                             bytes_ + incoming > limits_.max_bytes);
}

bool ActivityLog::FlushDue() const {
  // False after a failed flush, however full the buffer, so the flusher retries once per pause
  // instead of spinning. With the default limits the byte threshold is 16 MiB.
  return writable_ && (lines_.size() >= limits_.flush_at_lines ||
                       bytes_ >= limits_.max_bytes / 4 || waiting_ > 0);
}

void ActivityLog::DropOldest() {
  bytes_ -= lines_.front().size();
  lines_.pop_front();
  ++lost_;
}

void ActivityLog::Append(std::string line) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (Full(line.size()) && writable_ && !flusher_gone_) {
    // Makes FlushDue true even below the thresholds: with 10 MiB buffered, a 60 MiB line does not
    // fit in 64 MiB, yet neither threshold is reached.
    ++waiting_;
    work_.notify_one();
    room_.wait(lock, [&] {
      return !Full(line.size()) || !writable_ || flusher_gone_;
    });
    --waiting_;
  }
  while (Full(line.size())) DropOldest();
  bytes_ += line.size();
  lines_.push_back(std::move(line));
  if (FlushDue()) work_.notify_one();
}

// Call with mutex_ held. Erasing expired windows keeps the map from growing with every address
// seen, and those that left warnings out add their line first. Flush calls this before its test
// for an empty buffer, so such a line is written even when nothing else was logged.
void ActivityLog::SweepWarningWindows(std::int64_t now_seconds,
                                      const platform::CivilTime& now) {
  for (auto it = warnings_.begin(); it != warnings_.end();) {
    const WarningWindow& window = it->second;
    if (now_seconds - window.start < kWarningWindowSeconds &&
        now_seconds >= window.start) {
      ++it;
      continue;
    }
    if (window.left_out > 0) {
      lines_.push_back(
          FormatLogLine(now, time_separator_,
                        LeftOutWarningsMessage(it->first, window.left_out)));
      bytes_ += lines_.back().size();
    }
    it = warnings_.erase(it);
  }
  // The flusher cannot wait for itself: these few lines may pass the bound.
}

void ActivityLog::Flush() {
  const platform::CivilTime now = clock_();
  std::deque<std::string> batch;
  std::uint64_t reported = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    SweepWarningWindows(SecondsOf(now), now);
    if (lines_.empty()) return;
    batch.swap(lines_);
    bytes_ = 0;
    reported = lost_;
  }
  room_.notify_all();
  const bool lost_line_first = reported > 0;
  if (lost_line_first) {
    batch.push_front(
        FormatLogLine(now, time_separator_, LostLinesMessage(reported)));
  }
  std::size_t written = 0;
  try {
    Write(batch, &written);
  } catch (...) {
    // An unknown part of the last piece may be in the file, so the next flush counts it afresh.
    counted_.reset();
    KeepUnwritten(batch, written, lost_line_first, reported);
    throw;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Subtracted, not zeroed, since lines may have been dropped during the write: with 5 reported
  // and 2 dropped since, 2 remain for the next flush.
  lost_ -= reported;
  writable_ = true;
}

void ActivityLog::Write(std::deque<std::string>& batch, std::size_t* written) {
  const std::string current = folder_ + std::string(kLogFileName);
  if (!counted_) counted_ = CountFile(current);
  // Tested once per flush, before writing, so a batch is not split between files: at 49999 lines a
  // batch of 10000 still goes into log.txt, and the next flush rotates.
  if (counted_->Total() >= kRotateAtLines) {
    Rotate();
    counted_.reset();
    counted_ = CountFile(current);
  }
  platform::File file = platform::OpenForAppending(current);
  std::string chunk;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    chunk.append(batch[i]);
    chunk.append("\r\n");
    // The count in written moves on only after a whole piece is written, so a failed piece goes
    // back to the buffer in full.
    if (chunk.size() >= kWriteChunk || i + 1 == batch.size()) {
      platform::WriteAll(file, chunk);
      counted_->Feed(chunk);
      *written = i + 1;
      chunk.clear();
    }
  }
}

void ActivityLog::Rotate() {
  auto name = [this](int generation) {
    return folder_ + "log(" + std::to_string(generation) + ").txt";
  };
  const std::string current = folder_ + std::string(kLogFileName);
  // Oldest first: the renames do not replace an existing file, so each target name must have been
  // freed by the step before.
  platform::RemoveFile(name(3));
  platform::RenameNoReplace(name(2), name(3));
  platform::RenameNoReplace(name(1), name(2));
  // When log.txt could not be moved away it still holds its lines: keep
  // appending to it and try the rotation again at the next flush.
  if (!platform::RenameNoReplace(current, name(1))) return;
  platform::File created;
  platform::CreateNewFile(current, &created);
}

void ActivityLog::KeepUnwritten(std::deque<std::string>& batch,
                                std::size_t written, bool lost_line_first,
                                std::uint64_t reported) {
  // The lost-lines line, when present, is batch entry 0 and is included in written.
  batch.erase(batch.begin(), batch.begin() + written);
  // An unwritten lost-lines line is made anew, with the newer count, by the
  // next flush.
  if (lost_line_first && written == 0) batch.pop_front();
  std::lock_guard<std::mutex> lock(mutex_);
  // That line reached the file, so its count is settled although later lines failed.
  if (lost_line_first && written > 0) lost_ -= reported;
  writable_ = false;
  // Lines logged during the failed flush are newer than the batch.
  for (auto& line : lines_) batch.push_back(std::move(line));
  lines_.swap(batch);
  // Counted anew because Flush set the total to zero when it took the batch.
  bytes_ = 0;
  for (const std::string& line : lines_) bytes_ += line.size();
  while (!lines_.empty() &&
         (lines_.size() > limits_.max_lines || bytes_ > limits_.max_bytes)) {
    DropOldest();
  }
  // Waiting producers now see writable_ false and go on by dropping old lines.
  room_.notify_all();
}

void ActivityLog::WaitForWork(std::chrono::milliseconds pause) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before sleeping, so a notification sent while the flusher was busy
  // writing is not missed.
  work_.wait_for(lock, pause, [this] { return FlushDue(); });
}

void ActivityLog::RunFlushLoop(const std::atomic<bool>& stop,
                               std::chrono::milliseconds pause) {
  RunFlushLoopWith(
      stop, [this, pause] { WaitForWork(pause); }, [this] { Flush(); });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so that a producer about to wait cannot miss it. Lines logged from here
    // on stay in memory until Flush is called directly.
    flusher_gone_ = true;
  }
  room_.notify_all();
}

}  // namespace ferrova::log
