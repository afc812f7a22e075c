#include <stdio.h>
#include <windows.h>

#include <mutex>

#include "platform/console.h"
#include "platform/win_text.h"

namespace ferrova::platform {
namespace {

std::mutex g_console_mutex;

bool IsConsole(HANDLE h) {
  DWORD mode;
  return h != INVALID_HANDLE_VALUE && h != nullptr &&
         ::GetConsoleMode(h, &mode);
}

}  // namespace

void PrepareConsole() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (IsConsole(in)) {
    // Without processed input Ctrl+C is an ordinary key (3); Ctrl+Break and
    // closing the window still end the process through the default handler.
    ::SetConsoleMode(in, 0);
  }
  // Ctrl+C is no interrupt even where the console raises it as one anyway
  // (Wine's console on a terminal does); Ctrl+Break is not affected.
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  ::SetConsoleOutputCP(CP_UTF8);
}

void WriteConsoleLine(std::string_view utf8_line) {
  std::lock_guard<std::mutex> lock(g_console_mutex);
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (IsConsole(out)) {
    std::wstring wide = Widen(utf8_line);
    wide.push_back(L'\n');
    DWORD written;
    ::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written,
                    nullptr);
  } else {
    fwrite(utf8_line.data(), 1, utf8_line.size(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
  }
}

int ReadKey() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  // Input that is no console (a pipe, NUL) counts as its end.
  if (!IsConsole(in)) return -1;
  for (;;) {
    INPUT_RECORD record;
    DWORD read = 0;
    if (!::ReadConsoleInputW(in, &record, 1, &read) || read == 0) return -1;
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) {
      continue;
    }
    wchar_t c = record.Event.KeyEvent.uChar.UnicodeChar;
    // Some consoles (Wine's on a terminal) report Esc without its character.
    if (c == 0 && record.Event.KeyEvent.wVirtualKeyCode == VK_ESCAPE) c = 27;
    if (c != 0) return static_cast<int>(c);
  }
}

}  // namespace ferrova::platform
