#ifndef FERROVA_WEB_LISTING_H_
#define FERROVA_WEB_LISTING_H_

#include <string>

#include "http/message.h"

namespace ferrova::web {

// Answers with the listing page of the existing folder `mapped_path` and
// logs the view. Never throws for an unreadable folder.
void ListFolder(const http::Request& request, http::Response& response,
                const std::string& request_path,
                const std::string& mapped_path);

}  // namespace ferrova::web

#endif  // FERROVA_WEB_LISTING_H_
