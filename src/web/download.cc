#include "web/download.h"

namespace ferrova::web {

// Not built yet: an empty 200 answer.
void SendFile(const http::Request&, http::Response&, const std::string&) {}

}  // namespace ferrova::web
