/*
 * Splits a command line in one pass, building each argument in a buffer that is handed over at an
 * unquoted blank or at the end.
 */
#include "platform/command_line.h"

namespace ferrova::platform {

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      in_argument = true;
      // Tested before the toggle, inside and outside quotes alike: "a""b" gives a"b.
      if (i + 1 < line.size() && line[i + 1] == '"') {
        current.push_back('"');
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_argument) {
        args.push_back(std::move(current));
        // A moved-from string has unspecified content.
        current.clear();
        in_argument = false;
      }
    } else {
      current.push_back(c);
      in_argument = true;
    }
  }
  if (in_argument) args.push_back(std::move(current));
  return args;
}

}  // namespace ferrova::platform
