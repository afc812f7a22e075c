// The settings start-up builds from the command line and the process, and
// hands to the objects that need them. Settled before the server runs and
// never changed afterwards.
#ifndef FERROVA_APP_CONFIG_H_
#define FERROVA_APP_CONFIG_H_

#include <cstdint>
#include <string>

namespace ferrova {

struct Config {
  std::string root_folder = ".";  // no trailing separator after start-up
  std::string password;           // empty: no login required
  std::int32_t port = 80;         // 1-65535 once the arguments are read
  std::string log_folder;         // ends in a separator
  std::string temp_folder;        // program temporary folder, ends in one
};

}  // namespace ferrova

#endif  // FERROVA_APP_CONFIG_H_
