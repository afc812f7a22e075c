// This build's version and where the maker publishes the current one. The
// host is fixed when the program is built; nothing at run time changes it.
#ifndef FERROVA_UPDATE_VERSION_H_
#define FERROVA_UPDATE_VERSION_H_

#include <string_view>

namespace ferrova::update {

inline constexpr std::string_view kVersionStamp = "20230001";
inline constexpr std::string_view kVersionDocumentUrl =
    "http://" FERROVA_MAKER_HOST "/ferrovaversion.txt";
inline constexpr std::string_view kDownloadPageUrl =
    "http://" FERROVA_MAKER_HOST "/";

// True when the version document's text `answer` means this build is
// current: exactly the stamp (nothing trimmed), or text whose first five
// characters, ASCII letters upper-cased, read "ERROR" - which every failed
// fetch gives.
bool IsSameVersion(std::string_view answer);

}  // namespace ferrova::update

#endif  // FERROVA_UPDATE_VERSION_H_
