#include "auth/session_gate.h"

namespace ferrova::auth {

// Not built yet: everyone is admitted.
GateResult CheckSession(http::Request&, http::Response&) {
  return GateResult::kAdmitted;
}

// Not built yet: bodies are always read.
bool AnswerBeforeBody(http::Request&, http::Response&) { return false; }

}  // namespace ferrova::auth
