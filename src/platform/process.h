// The process as start-up sees it.
#ifndef FERROVA_PLATFORM_PROCESS_H_
#define FERROVA_PLATFORM_PROCESS_H_

#include <string>
#include <vector>

namespace ferrova::platform {

// The arguments after the program's own path, as UTF-8 text, split by the
// platform's usual rules (POSIX: as the shell passed them in argv).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The value of an environment variable as UTF-8 text; empty when unset.
std::string EnvironmentVariable(const std::string& name);

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_PROCESS_H_
