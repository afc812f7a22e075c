#include "web/listing.h"

namespace ferrova::web {

// Not built yet: an empty 200 answer.
void ListFolder(const http::Request&, http::Response&, const std::string&,
                const std::string&) {}

}  // namespace ferrova::web
