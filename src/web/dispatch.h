#ifndef FERROVA_WEB_DISPATCH_H_
#define FERROVA_WEB_DISPATCH_H_

#include "http/message.h"

namespace ferrova::web {

// The default route: session gate, path decoding, icon, search, mapping,
// upload, listing, download or 404, in that order.
void HandleDefaultRoute(http::Request& request, http::Response& response);

}  // namespace ferrova::web

#endif  // FERROVA_WEB_DISPATCH_H_
