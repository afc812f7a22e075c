#include "auth/login.h"

#include "app/config.h"
#include "auth/login_flow.h"
#include "auth/session_store.h"
#include "log/activity_log.h"
#include "platform/console.h"

namespace ferrova::auth {

void HandleLogin(http::Request& request, http::Response& response) {
  static const LoginSinks sinks{log::Log, platform::WriteConsoleLine};
  HandleLoginWith(DefaultSessionStore, GetConfig().password, sinks, request,
                  response);
}

}  // namespace ferrova::auth
