// The fixed answers of the login route, as body text lines of a response.
#ifndef FERROVA_AUTH_LOGIN_PAGE_H_
#define FERROVA_AUTH_LOGIN_PAGE_H_

#include "http/message.h"

namespace ferrova::auth {

enum class LoginPageKind { kPlain, kWithError };

// The body that makes the browser load "/" at once.
void AddRefreshSnippet(http::Response& response);
// The 67-line login page; kWithError puts the error line into line 65.
void AddLoginPage(LoginPageKind kind, http::Response& response);

}  // namespace ferrova::auth

#endif  // FERROVA_AUTH_LOGIN_PAGE_H_
