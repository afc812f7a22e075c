// The session gate and the login route over a given store, password and
// message sinks; the SessionGate object (session_gate.h) binds them to its
// own. Kept apart so that they run in-process without a server or a log.
#ifndef FERROVA_AUTH_LOGIN_FLOW_H_
#define FERROVA_AUTH_LOGIN_FLOW_H_

#include <functional>
#include <string_view>

#include "auth/login_throttle.h"
#include "auth/session_store.h"
#include "http/message.h"

namespace ferrova::auth {

// The path of the login route, matched without regard to ASCII letter case.
inline constexpr std::string_view kLoginPath = "/Authorization";

enum class GateResult { kAdmitted, kRedirected };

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

// True for the path field of a request that the login route answers.
bool IsLoginPath(std::string_view path);

// Admits a request that names a live session (renewing it) and records that
// session in the request; otherwise makes the response the 307 redirect to
// "/Authorization", after which the caller must not touch it.
GateResult CheckSessionWith(SessionStore& store, http::Request& request,
                            http::Response& response);

// The server's header gate: asked before a request's body is read. True when
// it has answered (the redirect), so that no body of a request without a
// live session is read or staged. `password` empty: the share is open and
// the store is not touched; the login path is left to the login route.
bool AnswerBeforeBodyWith(const StoreAccess& store, std::string_view password,
                          http::Request& request, http::Response& response);

// The header gate's word as the request carries it, for the handler: with a
// password, a request that holds no admitted session gets the redirect.
// Reads no record.
GateResult AdmissionWith(std::string_view password,
                         const http::Request& request,
                         http::Response& response);

// A typed password is tested only when `throttle` gives the client's
// address its turn.
void HandleLoginWith(const StoreAccess& store, std::string_view password,
                     const LoginSinks& sinks, LoginThrottle& throttle,
                     http::Request& request, http::Response& response);

}  // namespace ferrova::auth

#endif  // FERROVA_AUTH_LOGIN_FLOW_H_
