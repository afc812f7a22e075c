#ifndef FERROVA_WEB_DISPATCH_H_
#define FERROVA_WEB_DISPATCH_H_

#include <exception>
#include <string>

#include "auth/session_gate.h"
#include "http/message.h"

namespace ferrova::web {

// Every request of the server goes through here: the login route, or the
// default route over the root folder.
class DefaultRoute {
 public:
  // `root_folder` as start-up settled it; `gate` outlives the route.
  DefaultRoute(std::string root_folder, auth::SessionGate& gate);

  // The login path goes to the gate's login route, every other path to
  // HandleDefaultRoute.
  void Dispatch(http::Request& request, http::Response& response);

  // The default route: session gate, path decoding, icon, search, mapping,
  // upload, listing, download or 404, in that order. A failed upload is
  // written to the console and its error thrown on, for the server to
  // answer.
  void HandleDefaultRoute(http::Request& request, http::Response& response);

  // For the server's upload filter: the login route reads a URL-encoded form
  // only, so nothing a client posts there, logged in or not, is staged.
  static bool TakesUploads(const http::Request& request);

 private:
  const std::string root_folder_;
  auth::SessionGate& gate_;
};

// The console line for a failed upload: the error's message, " (#", the
// operating-system error code and ")", control characters escaped. The code
// is the one a std::system_error carries, else the thread's last error.
std::string UploadFailureLine(const std::exception& error);

}  // namespace ferrova::web

#endif  // FERROVA_WEB_DISPATCH_H_
