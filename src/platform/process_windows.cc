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

}  // namespace ferrova::platform
