#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <mutex>

#include "platform/console.h"
#include "platform/terminal_keys.h"

namespace ferrova::platform {
namespace {

std::mutex g_console_mutex;

// Written once by PrepareConsole before any other thread exists; read by the
// exit and signal handlers.
struct termios g_saved_terminal;
volatile sig_atomic_t g_terminal_saved = 0;

void RestoreTerminal() {
  if (g_terminal_saved) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
}

void EndAtOnce(int signal_number) {
  RestoreTerminal();
  _exit(128 + signal_number);
}

// A byte of standard input within `wait_ms` (-1: no limit); -1 when none
// came, at the end of input and on a read error.
int ReadInputByte(int wait_ms) {
  for (;;) {
    if (wait_ms >= 0) {
      struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
      int ready = poll(&fd, 1, wait_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return -1;
    }
    unsigned char byte;
    ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

}  // namespace

void PrepareConsole() {
  // Sockets closed by their browsers must give errors, not end the process.
  signal(SIGPIPE, SIG_IGN);

  // Ctrl+C never ends a share, whatever standard input is: started with
  // its input from a file or /dev/null, the program still gets the
  // terminal's SIGINT.
  signal(SIGINT, SIG_IGN);

  struct sigaction action = {};
  action.sa_handler = EndAtOnce;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGQUIT, SIGHUP, SIGTERM}) sigaction(s, &action, nullptr);

  if (!isatty(STDIN_FILENO)) return;
  pid_t foreground = tcgetpgrp(STDIN_FILENO);
  if (foreground != -1 && foreground != getpgrp()) {
    // Started in the background ("&"): the terminal belongs to the shell.
    // A read would stop the whole process; ignored, it fails and the key
    // loop ends quietly.
    signal(SIGTTIN, SIG_IGN);
    return;
  }
  struct termios raw;
  if (tcgetattr(STDIN_FILENO, &raw) != 0) return;
  g_saved_terminal = raw;
  g_terminal_saved = 1;
  atexit(RestoreTerminal);

  raw.c_lflag &= ~(ICANON | ECHO | IEXTEN);
  // Signals stay on for Ctrl+\ alone: Ctrl+C and Ctrl+Z become plain keys,
  // so neither interrupts nor suspends the server.
  raw.c_lflag |= ISIG;
  raw.c_cc[VINTR] = _POSIX_VDISABLE;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  // Enter arrives as CR, and Ctrl+S cannot freeze the output (and with it
  // every thread that writes a console line).
  raw.c_iflag &= ~(ICRNL | IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

void WriteConsoleLine(std::string_view utf8_line) {
  std::lock_guard<std::mutex> lock(g_console_mutex);
  fwrite(utf8_line.data(), 1, utf8_line.size(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

int ReadKey() {
  // Only the key thread reads keys. Bytes that are no terminal's go through
  // unchanged: a pipe's Esc byte is Esc.
  static TerminalKeyDecoder terminal(ReadInputByte);
  static bool input_ended = false;
  if (g_terminal_saved) return terminal.ReadKey();
  if (input_ended) return -1;
  int byte = ReadInputByte(-1);
  if (byte < 0) input_ended = true;
  return byte;
}

}  // namespace ferrova::platform
