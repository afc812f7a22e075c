/*
 * Builds the client part of log lines, with LogUserOf wrapping the append form so both give the
 * same text.
 */
#include "web/user_log.h"

#include "log/escape.h"

namespace ferrova::web {

std::string LogUserOf(const http::Request& request) {
  std::string user;
  AppendLogUser(user, request);
  return user;
}

void AppendLogUser(std::string& out, const http::Request& request) {
  out.append("IP地址为");
  log::AppendShownRequestText(out, request.client_address);
  out.append("的用户");
}

}  // namespace ferrova::web
