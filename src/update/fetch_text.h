// The HTTP client of the update check.
#ifndef FERROVA_UPDATE_FETCH_TEXT_H_
#define FERROVA_UPDATE_FETCH_TEXT_H_

#include <string>

namespace ferrova::update {

// One HTTP/1.1 GET of `url` ("http://host[:port][/path]"). Returns the body
// of a status 200 reply unchanged; on any failure (a URL it cannot use, name
// lookup, no connection within 3000 ms, a status other than 200 - redirects
// included, they are not followed -, a broken transfer) returns "Error: " and
// the failure's message. Once connected there is no time limit on the reply.
// Blocks the calling thread; thread-safe.
std::string FetchText(const std::string& url);

}  // namespace ferrova::update

#endif  // FERROVA_UPDATE_FETCH_TEXT_H_
