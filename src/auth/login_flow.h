// The session gate and the login route over a given store, password and
// message sinks; session_gate.h and login.h bind them to the process-wide
// ones. Kept apart so that they run in-process without a server or a log.
#ifndef FERROVA_AUTH_LOGIN_FLOW_H_
#define FERROVA_AUTH_LOGIN_FLOW_H_

#include <functional>
#include <string_view>

#include "auth/login_throttle.h"
#include "auth/session_gate.h"
#include "auth/session_store.h"
#include "http/message.h"

namespace ferrova::auth {

// The store, reached only when it is needed: an open share (no password)
// never creates it.
using StoreAccess = std::function<SessionStore&()>;

// Where the login route's messages go: the activity log (warnings with the
// address that caused them) and the console.
struct LoginSinks {
  std::function<void(std::string_view)> log;
  std::function<void(std::string_view)> console;
  std::function<void(std::string_view address, std::string_view message)>
      warning;
};

GateResult CheckSessionWith(SessionStore& store, http::Request& request,
                            http::Response& response);

// `password` empty: the share is open and the store is not touched.
bool AnswerBeforeBodyWith(const StoreAccess& store, std::string_view password,
                          http::Request& request, http::Response& response);

// A typed password is tested only when `throttle` gives the client's
// address its turn.
void HandleLoginWith(const StoreAccess& store, std::string_view password,
                     const LoginSinks& sinks, LoginThrottle& throttle,
                     http::Request& request, http::Response& response);

}  // namespace ferrova::auth

#endif  // FERROVA_AUTH_LOGIN_FLOW_H_
