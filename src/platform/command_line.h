// Splitting a whole command line into arguments, for platforms that hand the
// program one text (Windows). Portable, so the rules are tested everywhere.
#ifndef FERROVA_PLATFORM_COMMAND_LINE_H_
#define FERROVA_PLATFORM_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace ferrova::platform {

// Blanks and tabs separate arguments; a double quote starts or ends a quoted
// stretch in which they do not, and is itself dropped; two double quotes in a
// row give one literal double quote; a backslash is an ordinary character, so
// a quoted value may end in one ("path=D:\My Files\"). The first argument
// (the program's own path) is included.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_COMMAND_LINE_H_
