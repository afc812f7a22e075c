#ifndef FERROVA_AUTH_LOGIN_H_
#define FERROVA_AUTH_LOGIN_H_

#include "http/message.h"

namespace ferrova::auth {

// The route "/Authorization": login page, password test, session cookie.
void HandleLogin(http::Request& request, http::Response& response);

}  // namespace ferrova::auth

#endif  // FERROVA_AUTH_LOGIN_H_
