#ifndef FERROVA_AUTH_SESSION_GATE_H_
#define FERROVA_AUTH_SESSION_GATE_H_

#include "http/message.h"

namespace ferrova::auth {

enum class GateResult { kAdmitted, kRedirected };

// Run only when a password is set. Admits a request that names a live
// session (renewing it); otherwise makes the response the 307 redirect to
// "/Authorization", after which the caller must not touch it.
GateResult CheckSession(http::Request& request, http::Response& response);

// The server's header gate (http::HeaderGate): asked before a request's body
// is read. True when the gate has answered (the redirect), so that no body of
// an unauthenticated request is read or staged.
bool AnswerBeforeBody(http::Request& request, http::Response& response);

}  // namespace ferrova::auth

#endif  // FERROVA_AUTH_SESSION_GATE_H_
