// The command line and the root folder, as start-up settles them.
#ifndef FERROVA_APP_ARGUMENTS_H_
#define FERROVA_APP_ARGUMENTS_H_

#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"

namespace ferrova {

struct ParsedArguments {
  Config config;        // the defaults, overridden by the arguments
  std::string failure;  // empty unless start-up must stop with this text
  bool ok() const { return failure.empty(); }
};

// Tests every argument, first to last, against "path=", "password=" and
// "port=" (at its very start, letter case exact); a later one overrides an
// earlier one and anything else is ignored. The value of "port=" must be a
// decimal whole number in the signed 32-bit range, with an optional sign;
// otherwise `failure` is "\"VALUE\" is an invalid integer". A number outside
// 1-65535 gives "\"VALUE\" is not a port number (1-65535)".
ParsedArguments ParseArguments(const std::vector<std::string>& arguments);

// The root folder as the server uses it: an empty one counts as "."; one
// trailing separator is removed unless the root is the separator alone; a root
// of exactly "." becomes `current_directory`.
std::string NormaliseRootFolder(std::string root_folder,
                                const std::string& current_directory);

// The folder part of `executable_path`, its trailing separator included.
std::string FolderOf(std::string_view executable_path);

}  // namespace ferrova

#endif  // FERROVA_APP_ARGUMENTS_H_
