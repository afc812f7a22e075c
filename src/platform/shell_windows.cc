// shellapi.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/shell.h"
#include "platform/win_text.h"

namespace ferrova::platform {

bool StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::wstring command_line;
  for (const std::string& arg : argv) {
    if (!command_line.empty()) command_line.push_back(L' ');
    command_line.push_back(L'"');
    command_line.append(Widen(arg));
    command_line.push_back(L'"');
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process)) {
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

void OpenUrl(const std::string& url) {
  // The shell's "open" verb, hidden; its outcome is of no interest.
  ::ShellExecuteW(nullptr, L"open", Widen(url).c_str(), nullptr, nullptr,
                  SW_HIDE);
}

}  // namespace ferrova::platform
