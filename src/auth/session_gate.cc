/*
 * Ties one password, one login throttle and one session store to the free functions that do the
 * request work. Those that may need the store get a callable, so the store and its folder come
 * into being only when one is asked for; CheckAdmission works from the password alone.
 */
#include "auth/session_gate.h"

#include <utility>

namespace ferrova::auth {

SessionGate::SessionGate(std::string password, std::string temp_folder,
                         LoginSinks sinks, Clock clock)
    : password_(std::move(password)),
      temp_folder_(std::move(temp_folder)),
      sinks_(std::move(sinks)),
      clock_(std::move(clock)) {}

SessionStore& SessionGate::Store() {
  // Once, also when the first two requests arrive together.
  std::call_once(store_made_, [this] {
    // Built in place because its atomic member rules out copy and move. If construction throws,
    // the flag stays unset and the next call tries again.
    store_.emplace(temp_folder_, clock_, sinks_.console);
  });
  return *store_;
}

bool SessionGate::AnswerBeforeBody(http::Request& request,
                                   http::Response& response) {
  return AnswerBeforeBodyWith([this]() -> SessionStore& { return Store(); },
                              password_, request, response);
}

GateResult SessionGate::CheckAdmission(const http::Request& request,
                                       http::Response& response) const {
  return AdmissionWith(password_, request, response);
}

void SessionGate::RenewAfterBody(const http::Request& request) {
  // Tested before Store(), which would otherwise create the store for an open share.
  if (open() || !request.session) return;
  Store().Renew(*request.session, [&request] { request.LongWorkBegins(); });
}

void SessionGate::HandleLogin(http::Request& request,
                              http::Response& response) {
  HandleLoginWith([this]() -> SessionStore& { return Store(); }, password_,
                  sinks_, throttle_, request, response);
}

}  // namespace ferrova::auth
