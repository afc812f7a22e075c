// The client part shared by the activity log lines of the web handlers.
#ifndef FERROVA_WEB_USER_LOG_H_
#define FERROVA_WEB_USER_LOG_H_

#include <string>

#include "http/message.h"

namespace ferrova::web {

// "IP地址为<address>的用户" for the request's client, the address passed
// through log::ShownRequestText.
std::string LogUserOf(const http::Request& request);
// The same, appended to `out`.
void AppendLogUser(std::string& out, const http::Request& request);

}  // namespace ferrova::web

#endif  // FERROVA_WEB_USER_LOG_H_
