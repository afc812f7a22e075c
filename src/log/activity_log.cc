#include "log/activity_log.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "log/activity_log_buffer.h"

namespace ferrova::log {
namespace {

// The process-wide buffer, replaced only by start-up, shutdown and tests;
// every replacement counts up the generation. A thread keeps its own
// reference to the buffer it last saw and looks again only when the
// generation has moved, so that a Log on the request path writes nothing
// shared but the buffer itself. A Log racing with the release thus either
// keeps the old buffer alive for its append or sees none and drops its
// line; a released buffer goes when the last thread that saw it looks
// again or ends.
std::mutex g_mutex;
std::shared_ptr<ActivityLog> g_log;  // guarded by g_mutex
std::atomic<std::uint64_t> g_generation{0};

struct SeenLog {
  std::uint64_t generation = 0;
  std::shared_ptr<ActivityLog> log;
};
thread_local SeenLog t_seen;

ActivityLog* Current() {
  if (t_seen.generation != g_generation.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_mutex);
    t_seen.log = g_log;
    t_seen.generation = g_generation.load(std::memory_order_relaxed);
  }
  return t_seen.log.get();
}

void Replace(std::shared_ptr<ActivityLog> log) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_log.swap(log);
  g_generation.fetch_add(1, std::memory_order_release);
  // The old buffer goes with `log` here unless a thread still holds it.
}

}  // namespace

void CreateActivityLog(std::string log_folder) {
  Replace(std::make_shared<ActivityLog>(std::move(log_folder)));
}

void ReleaseActivityLog() { Replace(nullptr); }

void Log(std::string_view message) {
  if (ActivityLog* log = Current()) log->Log(message);
}

void LogWarning(std::string_view address, std::string_view message) {
  if (ActivityLog* log = Current()) log->LogWarning(address, message);
}

void FlushLog() {
  if (ActivityLog* log = Current()) log->Flush();
}

void RunFlushLoop(const std::atomic<bool>& stop) {
  if (ActivityLog* log = Current()) log->RunFlushLoop(stop);
}

}  // namespace ferrova::log
