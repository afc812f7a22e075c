#ifndef FERROVA_APP_BANNER_H_
#define FERROVA_APP_BANNER_H_

namespace ferrova {

// Writes the console banner: root folder, log file, access address. Reads
// the configuration, so only once start-up has settled it.
void PrintBanner();

}  // namespace ferrova

#endif  // FERROVA_APP_BANNER_H_
