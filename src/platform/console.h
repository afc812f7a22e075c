// The console: UTF-8 lines out, key presses in, one at a time without echo.
#ifndef FERROVA_PLATFORM_CONSOLE_H_
#define FERROVA_PLATFORM_CONSOLE_H_

#include <string_view>

namespace ferrova::platform {

// Start-up step 1: keys without echo, Ctrl+C arrives as 3 (no interrupt),
// Ctrl+Break (POSIX: Ctrl+\), closing the console (POSIX: SIGHUP, SIGTERM)
// end the process at once; the terminal's settings are restored at every
// exit of the process.
void PrepareConsole();

// Writes one line and its line break. Thread-safe; a line is never split by
// another thread's line.
void WriteConsoleLine(std::string_view utf8_line);

// Waits for the next key and returns its character (Enter 13, Esc 27,
// Ctrl+C 3); keys without a character are skipped. Returns -1 at end of
// input, without spinning.
int ReadKey();

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_CONSOLE_H_
