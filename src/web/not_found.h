#ifndef FERROVA_WEB_NOT_FOUND_H_
#define FERROVA_WEB_NOT_FOUND_H_

#include <string>

#include "http/message.h"

namespace ferrova::web {

// The 404 answer: status, the 404 page and the warning log line naming
// `shown_path` (a mapped path, or what it would have been).
void AnswerNotFound(const http::Request& request, http::Response& response,
                    const std::string& shown_path);

}  // namespace ferrova::web

#endif  // FERROVA_WEB_NOT_FOUND_H_
