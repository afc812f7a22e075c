/*
 * Binds the login route to the process's session store, the configured password and the log and
 * console sinks.
 */
#include "auth/login.h"

#include "app/config.h"
#include "auth/login_flow.h"
#include "auth/session_store.h"
#include "log/activity_log.h"
#include "platform/console.h"

namespace ferrova::auth {

void HandleLogin(http::Request& request, http::Response& response) {
  static const LoginSinks sinks{log::Log, platform::WriteConsoleLine,
                                log::LogWarning};
  // Shared by all calls: a throttle made per request would forget earlier failures.
  static LoginThrottle throttle;
  HandleLoginWith(DefaultSessionStore, GetConfig().password, sinks, throttle,
                  request, response);
}

}  // namespace ferrova::auth
