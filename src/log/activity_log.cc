#include "log/activity_log.h"

#include <memory>
#include <utility>

#include "log/activity_log_buffer.h"

namespace ferrova::log {
namespace {

// Atomic so that a Log racing with the release at shutdown either sees the
// buffer and keeps it alive for its append, or sees none and drops its line.
std::atomic<std::shared_ptr<ActivityLog>> g_log;

}  // namespace

void CreateActivityLog(std::string log_folder) {
  g_log.store(std::make_shared<ActivityLog>(std::move(log_folder)));
}

void ReleaseActivityLog() { g_log.store(nullptr); }

void Log(std::string_view message) {
  if (std::shared_ptr<ActivityLog> log = g_log.load()) log->Log(message);
}

void LogWarning(std::string_view address, std::string_view message) {
  if (std::shared_ptr<ActivityLog> log = g_log.load()) {
    log->LogWarning(address, message);
  }
}

void FlushLog() {
  if (std::shared_ptr<ActivityLog> log = g_log.load()) log->Flush();
}

void RunFlushLoop(const std::atomic<bool>& stop) {
  if (std::shared_ptr<ActivityLog> log = g_log.load()) log->RunFlushLoop(stop);
}

}  // namespace ferrova::log
