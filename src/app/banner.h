#ifndef FERROVA_APP_BANNER_H_
#define FERROVA_APP_BANNER_H_

namespace ferrova {

struct Config;

// Writes the console banner: root folder, log file, access address.
void PrintBanner(const Config& config);

}  // namespace ferrova

#endif  // FERROVA_APP_BANNER_H_
