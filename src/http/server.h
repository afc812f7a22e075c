// The HTTP/1.1 server: one thread per connection, a route table with a
// default route, staged multipart uploads. The implementation is the only
// place that knows the HTTP library.
#ifndef FERROVA_HTTP_SERVER_H_
#define FERROVA_HTTP_SERVER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/limits.h"
#include "http/message.h"

namespace ferrova::http {

using Handler = std::function<void(Request&, Response&)>;

// Asked as soon as a request's header is in, before any of its body is read;
// the request then holds path, method, client address, target and cookies,
// but no form fields or files. Returning true means the response is complete:
// it is sent and the connection is closed without reading the body.
using HeaderGate = std::function<bool(Request&, Response&)>;

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void SetPort(std::uint16_t port);
  // Each accepted connection is served on a thread of its own. The server
  // only knows this mode; the call exists to mirror start-up's steps.
  void SetThreaded(bool threaded);
  // Routes match the path field without regard to ASCII letter case; a
  // request that matches no route goes to the default one. Every method is
  // accepted. A route that does not take uploads never gets files: a
  // multipart body sent to it is read past and nothing of it is staged.
  // An error that escapes a handler, or the staging of an upload, is
  // answered with the server's error page: 507 when a disk or quota is full
  // (platform::IsOutOfSpace), else 500.
  void AddRoute(std::string pattern, Handler handler, bool is_default,
                bool takes_uploads = true);
  void SetHeaderGate(HeaderGate gate);
  // Folder for staged uploads (UTF-8); must exist.
  void SetStagingFolder(std::string folder);
  // Replaces the default limits (tests use short timeouts).
  void SetLimits(const Limits& limits);

  // Listens on 0.0.0.0 and serves until the server cannot go on; then writes
  // the failure's message to the console and returns.
  void Run();

  // Makes Run return within a fraction of a second; connections already
  // accepted are served on until they close or fall idle. Thread-safe.
  void Stop();
  // Waits until Run (started on another thread) has bound its socket; the
  // port it listens on (the chosen one after SetPort(0)), or 0 when binding
  // failed. Thread-safe.
  std::uint16_t BoundPort();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ferrova::http

#endif  // FERROVA_HTTP_SERVER_H_
