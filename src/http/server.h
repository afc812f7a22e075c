// The HTTP/1.1 server: waiting connections in event loops, each request's
// handler run synchronously on a thread, one handler for every request,
// staged multipart uploads.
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

// Asked once a request's header is in: whether a multipart body sent with it
// is staged as files. When it says no, the body is read past and nothing of
// it reaches the disk.
using UploadFilter = std::function<bool(const Request&)>;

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
  // Every request, whatever its method and path, once its body is in.
  // Without a handler every request gets the 404 answer. An error that
  // escapes the handler, or the staging of an upload, is answered with the
  // server's error page: 507 when a disk or quota is full
  // (platform::IsOutOfSpace), else 500.
  void SetHandler(Handler handler);
  // Without a filter every request may stage uploads.
  void SetUploadFilter(UploadFilter filter);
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ferrova::http

#endif  // FERROVA_HTTP_SERVER_H_
