#include "web/user_log.h"

#include "log/escape.h"

namespace ferrova::web {

std::string LogUserOf(const http::Request& request) {
  return "IP地址为" + log::ShownRequestText(request.client_address) + "的用户";
}

}  // namespace ferrova::web
