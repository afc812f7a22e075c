#ifndef FERROVA_WEB_SEARCH_H_
#define FERROVA_WEB_SEARCH_H_

#include <string>

#include "http/message.h"

namespace ferrova::web {

// Answers a request whose request path begins with "/SEARCH": the result
// page, or the 404 answer for a refused folder part.
void HandleSearch(const http::Request& request, http::Response& response,
                  const std::string& request_path);

}  // namespace ferrova::web

#endif  // FERROVA_WEB_SEARCH_H_
