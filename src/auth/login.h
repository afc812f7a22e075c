#ifndef FERROVA_AUTH_LOGIN_H_
#define FERROVA_AUTH_LOGIN_H_

#include <string_view>

#include "http/message.h"

namespace ferrova::auth {

// The login route's path; the route table and the gate match it without
// regard to letter case.
inline constexpr std::string_view kLoginPath = "/Authorization";

// The route kLoginPath: login page, password test, session cookie.
void HandleLogin(http::Request& request, http::Response& response);

}  // namespace ferrova::auth

#endif  // FERROVA_AUTH_LOGIN_H_
