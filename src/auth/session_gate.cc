#include "auth/session_gate.h"

#include "app/config.h"
#include "auth/login_flow.h"
#include "auth/session_store.h"

namespace ferrova::auth {

GateResult CheckSession(http::Request& request, http::Response& response) {
  return CheckSessionWith(DefaultSessionStore(), request, response);
}

bool AnswerBeforeBody(http::Request& request, http::Response& response) {
  return AnswerBeforeBodyWith(DefaultSessionStore, GetConfig().password,
                              request, response);
}

}  // namespace ferrova::auth
