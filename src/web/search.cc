#include "web/search.h"

#include "web/not_found.h"
#include "web/request_path.h"

namespace ferrova::web {

// Not built yet: every search gets the 404 answer.
void HandleSearch(const http::Request& request, http::Response& response,
                  const std::string& request_path) {
  AnswerNotFound(request, response, JoinUnderRoot(request_path));
}

}  // namespace ferrova::web
