#include <stdlib.h>
#include <windows.h>

#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/win_text.h"

namespace ferrova::platform {

std::vector<std::string> CommandLineArguments(int, char**) {
  // The C runtime's argv follows other quoting rules (a backslash before a
  // quote escapes it), so the raw line is split here.
  std::vector<std::string> args = SplitCommandLine(Narrow(::GetCommandLineW()));
  if (!args.empty()) args.erase(args.begin());
  return args;
}

std::string EnvironmentVariable(const std::string& name) {
  const wchar_t* value = ::_wgetenv(Widen(name).c_str());
  return value == nullptr ? std::string() : Narrow(value);
}

}  // namespace ferrova::platform
