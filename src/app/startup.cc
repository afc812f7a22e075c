#include "app/startup.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/arguments.h"
#include "app/config.h"
#include "app/threads.h"
#include "auth/session_gate.h"
#include "http/server.h"
#include "log/activity_log.h"
#include "log/process_log.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "web/dispatch.h"

namespace ferrova {
namespace {

constexpr int kExitFailure = 1;

// After the server, or a start-up that failed: the timer thread is told to
// stop and may flush once more, then the buffer goes. The key thread is left
// to end with the process.
int Shutdown(TTimerThread& timer_thread) {
  timer_thread.Stop();
  timer_thread.Join();
  log::ReleaseActivityLog();
  return kExitFailure;
}

// A positive number from the environment variable `name`, or nothing.
std::optional<long long> TestNumber(const char* name) {
  const std::string text = platform::EnvironmentVariable(name);
  long long value = 0;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() ||
      end != text.data() + text.size() || value <= 0) {
    return std::nullopt;
  }
  return value;
}

// The server's limits. Tests shorten the worker threads' idle time, so
// that they end and start again within a test, and make the room for pages
// small, so that a few pages fill it; nothing else reads these.
http::Limits ServerLimits() {
  http::Limits limits;
  if (std::optional<long long> ms = TestNumber("FERROVA_TEST_WORKER_IDLE_MS")) {
    limits.worker_idle_time = std::chrono::milliseconds(*ms);
  }
  if (std::optional<long long> bytes = TestNumber("FERROVA_TEST_PAGE_BYTES")) {
    limits.max_page_bytes = static_cast<std::uint64_t>(*bytes);
  }
  return limits;
}

int Fail(const std::string& message, TTimerThread& timer_thread) {
  platform::WriteConsoleLine(message);
  return Shutdown(timer_thread);
}

}  // namespace

int RunProgram(int argc, char** argv) {
  // Memory that a burst of requests leaves goes back to the system.
  platform::KeepHeapsLean();
  // Dates and decimal separators of the listing follow the user's locale.
  // The formats are read here, once, before any other thread runs.
  platform::InitLocale();
  platform::PrepareConsole();

  // The key thread is never released: it may be blocked in a read when
  // the process ends.
  [[maybe_unused]] static TKeyThread* const key_thread = new TKeyThread;
  TTimerThread timer_thread;

  // The log folder depends on nothing the command line says, so the
  // buffer gets it now.
  const std::string log_folder = FolderOf(platform::ExecutablePath());
  log::CreateActivityLog(log_folder);

  ParsedArguments parsed =
      ParseArguments(platform::CommandLineArguments(argc, argv));
  if (!parsed.ok()) return Fail(parsed.failure, timer_thread);
  Config config = parsed.config;
  config.log_folder = log_folder;

  try {
    config.temp_folder =
        platform::PrepareProgramTempFolder(platform::UserTempFolder());
  } catch (const std::exception& e) {
    return Fail(e.what(), timer_thread);
  }
  platform::DeleteFilesBelow(config.temp_folder);

  config.root_folder =
      NormaliseRootFolder(config.root_folder, platform::CurrentDirectory());

  // A failure here shows when log.txt cannot be created.
  if (!log_folder.empty() && !platform::IsFolder(log_folder)) {
    platform::CreateFolder(log_folder);
  }

  const std::string log_file = log_folder + std::string(log::kLogFileName);
  try {
    platform::File created;
    platform::CreateNewFile(log_file, &created);
  } catch (const std::system_error& e) {
    return Fail("无法创建日志文件 " + log_file + ": " + e.code().message(),
                timer_thread);
  }

  // The banner waits for this, so that a start that fails shows none.
  timer_thread.ConfigurationSettled(config);

  log::Log("启动程序");

  // Never released: a connection thread may still be finishing a request
  // when the process ends. Static, like the key thread, so that they stay
  // reachable to the end instead of looking leaked. RunProgram runs once.
  static auth::SessionGate* const gate = new auth::SessionGate(
      config.password, config.temp_folder,
      auth::LoginSinks{log::Log, platform::WriteConsoleLine, log::LogWarning},
      platform::NowSeconds);
  static web::DefaultRoute* const route =
      new web::DefaultRoute(config.root_folder, *gate);

  http::Server server;
  server.SetPort(static_cast<std::uint16_t>(config.port));
  server.SetStagingFolder(config.temp_folder);
  server.SetLimits(ServerLimits());
  server.SetHandler([](http::Request& request, http::Response& response) {
    route->Dispatch(request, response);
  });
  server.SetUploadFilter(web::DefaultRoute::TakesUploads);
  if (!gate->open()) {
    server.SetHeaderGate([](http::Request& request, http::Response& response) {
      return gate->AnswerBeforeBody(request, response);
    });
  }
  server.Run();

  return Shutdown(timer_thread);
}

}  // namespace ferrova
