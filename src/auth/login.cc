#include "auth/login.h"

namespace ferrova::auth {

// Not built yet: back to "/".
void HandleLogin(http::Request&, http::Response& response) {
  response.AddLine("<head><meta http-equiv=\"Refresh\" content=\"0; URL=/\" /></head>");
}

}  // namespace ferrova::auth
