#include "auth/session_gate.h"

namespace ferrova::auth {

// Not built yet: everyone is admitted.
GateResult CheckSession(http::Request&, http::Response&) {
  return GateResult::kAdmitted;
}

}  // namespace ferrova::auth
