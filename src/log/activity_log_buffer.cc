#include "log/activity_log_buffer.h"

#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "log/activity_log.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "text/time_stamp.h"

namespace ferrova::log {
namespace {

// Lines are written in pieces of about this size: few writes, and a failure
// loses track of at most one piece.
constexpr std::size_t kWriteChunk = 64 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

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

void LineCounter::Feed(std::string_view bytes) {
  for (char c : bytes) {
    if (c == '\n') {
      ++count_;  // LF, or the LF of CR LF
      pending_cr_ = false;
      open_line_ = false;
    } else if (c == '\r') {
      if (pending_cr_) ++count_;  // the previous CR stood alone
      pending_cr_ = true;
      open_line_ = false;
    } else {
      if (pending_cr_) ++count_;
      pending_cr_ = false;
      open_line_ = true;
    }
  }
}

std::uint64_t CountFileLines(const std::string& path) {
  platform::File file = platform::OpenForReading(path, nullptr);
  LineCounter counter;
  std::vector<char> buffer(kReadChunk);
  while (std::size_t n =
             platform::ReadSome(file, buffer.data(), buffer.size())) {
    counter.Feed(std::string_view(buffer.data(), n));
  }
  return counter.Total();
}

void RunFlushLoopWith(const std::atomic<bool>& stop,
                      std::chrono::milliseconds pause,
                      const std::function<void()>& flush) {
  while (!stop.load()) {
    std::this_thread::sleep_for(pause);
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

ActivityLog::ActivityLog(std::string log_folder, Clock clock,
                         std::size_t max_buffered)
    : folder_(std::move(log_folder)),
      clock_(std::move(clock)),
      time_separator_(platform::LocalTimeSeparator()),
      max_buffered_(max_buffered) {}

void ActivityLog::Log(std::string_view message) {
  std::string line = FormatLogLine(clock_(), time_separator_, message);
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(std::move(line));
  if (lines_.size() > max_buffered_) lines_.pop_front();
}

std::size_t ActivityLog::BufferedLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.size();
}

void ActivityLog::Flush() {
  std::deque<std::string> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lines_.empty()) return;
    batch.swap(lines_);
  }
  std::size_t written = 0;
  try {
    const std::string current = folder_ + std::string(kLogFileName);
    if (CountFileLines(current) >= kRotateAtLines) Rotate();
    platform::File file = platform::OpenForAppending(current);
    std::string chunk;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      chunk.append(batch[i]);
      chunk.append("\r\n");
      if (chunk.size() >= kWriteChunk || i + 1 == batch.size()) {
        platform::WriteAll(file, chunk);
        written = i + 1;
        chunk.clear();
      }
    }
  } catch (...) {
    KeepUnwritten(batch, written);
    throw;
  }
}

void ActivityLog::Rotate() {
  auto name = [this](int generation) {
    return folder_ + "log(" + std::to_string(generation) + ").txt";
  };
  const std::string current = folder_ + std::string(kLogFileName);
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
                                std::size_t written) {
  batch.erase(batch.begin(), batch.begin() + written);
  std::lock_guard<std::mutex> lock(mutex_);
  // Lines logged during the failed flush are newer than the batch.
  for (auto& line : lines_) batch.push_back(std::move(line));
  lines_.swap(batch);
  while (lines_.size() > max_buffered_) lines_.pop_front();
}

}  // namespace ferrova::log
