// The console banner as text, apart from the console that shows it.
#ifndef FERROVA_APP_BANNER_TEXT_H_
#define FERROVA_APP_BANNER_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferrova {

// The maker's web address shown under the title: "http://" and the host the
// build was configured with.
std::string MakerAddress();

// "http:\\" (two backslashes, as the operator has always seen it), the
// address, and ":" + port unless the port is 80. The port is printed as the
// signed value the configuration holds.
std::string AccessAddress(std::string_view local_address, std::int32_t port);

// The banner's 13 lines without line breaks (an empty string is an empty
// line). `log_file` is the log file's full path.
std::vector<std::string> BannerLines(std::string_view root_folder,
                                     std::string_view log_file,
                                     std::string_view access_address);

}  // namespace ferrova

#endif  // FERROVA_APP_BANNER_TEXT_H_
