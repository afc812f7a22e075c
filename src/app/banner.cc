/*
 * Joins the local address and the port into the access address, then writes the finished lines in
 * order. The log path is plain concatenation, so `log_folder` must bring its own separator.
 */
#include "app/banner.h"

#include <string>

#include "app/banner_text.h"
#include "app/config.h"
#include "app/local_address.h"
#include "log/activity_log.h"
#include "platform/console.h"

namespace ferrova {

void PrintBanner(const Config& config) {
  const std::string address =
      AccessAddress(DiscoverLocalAddress(), config.port);
  for (const std::string& line : BannerLines(
           config.root_folder,
           config.log_folder + std::string(log::kLogFileName), address)) {
    platform::WriteConsoleLine(line);
  }
}

}  // namespace ferrova
