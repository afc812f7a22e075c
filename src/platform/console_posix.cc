#include <stdio.h>

#include <mutex>

#include "platform/console.h"

namespace ferrova::platform {
namespace {
std::mutex g_console_mutex;
}  // namespace

// Placeholder until the console facility lands: output only.
void PrepareConsole() {}

void WriteConsoleLine(std::string_view utf8_line) {
  std::lock_guard<std::mutex> lock(g_console_mutex);
  fwrite(utf8_line.data(), 1, utf8_line.size(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

int ReadKey() { return -1; }

}  // namespace ferrova::platform
