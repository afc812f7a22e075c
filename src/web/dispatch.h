#ifndef FERROVA_WEB_DISPATCH_H_
#define FERROVA_WEB_DISPATCH_H_

#include <exception>
#include <string>

#include "http/message.h"

namespace ferrova::web {

// The default route: session gate, path decoding, icon, search, mapping,
// upload, listing, download or 404, in that order. A failed upload is
// written to the console and its error thrown on, for the server to answer.
void HandleDefaultRoute(http::Request& request, http::Response& response);

// The console line for a failed upload: the error's message, " (#", the
// operating-system error code and ")", control characters escaped. The code
// is the one a std::system_error carries, else the thread's last error.
std::string UploadFailureLine(const std::exception& error);

}  // namespace ferrova::web

#endif  // FERROVA_WEB_DISPATCH_H_
