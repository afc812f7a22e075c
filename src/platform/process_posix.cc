/*
 * Copies argv from index 1 and environment values into strings, bytes unchanged; an unset variable
 * and one set to nothing both come out empty.
 */
#include <stdlib.h>

#include "platform/process.h"

namespace ferrova::platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

std::string EnvironmentVariable(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace ferrova::platform
