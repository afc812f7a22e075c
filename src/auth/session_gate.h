// The login side of the program as one object: the password, the session
// store it owns, the header gate and the login route.
#ifndef FERROVA_AUTH_SESSION_GATE_H_
#define FERROVA_AUTH_SESSION_GATE_H_

#include <mutex>
#include <optional>
#include <string>

#include "auth/login_flow.h"
#include "auth/login_throttle.h"
#include "auth/session_store.h"
#include "http/message.h"

namespace ferrova::auth {

class SessionGate {
 public:
  // `password` empty: the share is open, and the store is never created.
  // The store keeps its records below `temp_folder` (ending in a separator)
  // and is created at its first use.
  SessionGate(std::string password, std::string temp_folder, LoginSinks sinks,
              Clock clock);
  SessionGate(const SessionGate&) = delete;
  SessionGate& operator=(const SessionGate&) = delete;

  bool open() const { return password_.empty(); }

  // For the server, before the body: see AnswerBeforeBodyWith.
  bool AnswerBeforeBody(http::Request& request, http::Response& response);
  // For the handler: see AdmissionWith.
  GateResult CheckAdmission(const http::Request& request,
                            http::Response& response) const;
  // After a body that may have taken longer than the idle time (an upload):
  // the session it was admitted with counts as used now. The browser was
  // busy all along, not idle, so its session goes on.
  void RenewAfterBody(const http::Request& request);
  // The route "/Authorization": login page, password test, session cookie.
  void HandleLogin(http::Request& request, http::Response& response);

 private:
  SessionStore& Store();

  const std::string password_;
  const std::string temp_folder_;
  const LoginSinks sinks_;
  const Clock clock_;
  LoginThrottle throttle_;  // failed logins of every address, paced
  std::once_flag store_made_;
  std::optional<SessionStore> store_;
};

}  // namespace ferrova::auth

#endif  // FERROVA_AUTH_SESSION_GATE_H_
