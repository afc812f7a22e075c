#ifndef FERROVA_WEB_SEARCH_H_
#define FERROVA_WEB_SEARCH_H_

#include <string>
#include <string_view>

#include "http/message.h"

namespace ferrova::web {

// The start of the request paths HandleSearch answers.
inline constexpr std::string_view kSearchPrefix = "/SEARCH";

// Answers a request whose request path begins with kSearchPrefix: the result
// page for the folder below `root` that the rest of the path names, or the
// 404 answer for a refused folder part.
void HandleSearch(const http::Request& request, http::Response& response,
                  const std::string& root, const std::string& request_path);

}  // namespace ferrova::web

#endif  // FERROVA_WEB_SEARCH_H_
