// The request and response values that route handlers see. Nothing of the
// HTTP library appears here, so web/, auth/ and upload/ stay testable without
// a socket.
#ifndef FERROVA_HTTP_MESSAGE_H_
#define FERROVA_HTTP_MESSAGE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file.h"

namespace ferrova::http {

// One file part of a multipart/form-data body, staged on disk before the
// handler runs. The staged file belongs to the server, which deletes it once
// the request has been answered.
struct UploadedFile {
  std::string field_name;    // the part's form field name
  std::string file_name;     // filename parameter, bytes as sent
  std::string content_type;  // as sent; may be empty
  std::uint64_t size = 0;    // content bytes
  std::string staged_path;   // UTF-8 path of the staged copy
};

// A browser's login session as the session store keeps it.
struct Session {
  std::string id;          // 36 characters, upper-case hex and hyphens
  std::int64_t start = 0;  // seconds since 1970-01-01 UTC
  int timeout_minutes = 0;
  std::int64_t last = 0;  // last access, seconds since 1970-01-01 UTC
};

// The room a request's page takes while it is built and until it is sent.
// The server bounds it for all requests at once.
class PageRoom {
 public:
  // Thrown by Expect when the client has closed the connection while its
  // page waited for room: the request ends unanswered. Not an
  // std::exception, so that a handler's own error handling lets it pass.
  struct ClientGone {};

  virtual ~PageRoom() = default;
  // The page being built will take about `bytes` in all, the handler's
  // own data for it included; may wait for room, and fails only with
  // ClientGone.
  virtual void Expect(std::uint64_t bytes) = 0;
};

struct Request {
  // Request target up to the first "?", still percent-encoded. A target of
  // exactly "/" is empty; a target that does not begin with "/" (and is
  // longer than one character) gets a "/" in front.
  std::string path;
  std::string method;          // the method word as sent (any token)
  std::string client_address;  // dotted IPv4, empty for non-IPv4 peers
  std::string target;          // the full request target, query included
  std::vector<std::pair<std::string, std::string>> cookies;
  // Fields of an application/x-www-form-urlencoded POST body, values
  // percent-decoded with "+" as a blank.
  std::vector<std::pair<std::string, std::string>> form_fields;
  std::vector<UploadedFile> files;  // in the order of the body's parts
  // The session the header gate admitted the request with, as it stood
  // before the body was read; empty when no gate ran or the share is open.
  std::optional<Session> session;
  // Set by the server while the handler runs; null where no bound applies.
  PageRoom* page_room = nullptr;
  // Set by the server while the request is served on a thread that also
  // serves other connections: a handler calls it (through LongWorkBegins)
  // before work that may take long, such as reading a folder or a search,
  // and the rest of the request goes on elsewhere.
  std::function<void()> long_work_begins;

  void LongWorkBegins() const {
    if (long_work_begins) long_work_begins();
  }

  // A handler that learns its page will be large says so here before it
  // builds it (see PageRoom::Expect). It may wait for room there, so the
  // work counts as long.
  void ExpectPage(std::uint64_t bytes) const {
    LongWorkBegins();
    if (page_room != nullptr) page_room->Expect(bytes);
  }
  // Cookie value by name, names compared without regard to ASCII letter
  // case; nullopt when absent. The first cookie of that name wins.
  std::optional<std::string> Cookie(std::string_view name) const;
  // Form field by name, compared like Cookie.
  std::optional<std::string> FormField(std::string_view name) const;
};

// One Set-Cookie header: name=value, then the attribute text as it stands
// ("; HttpOnly; SameSite=Lax"), possibly empty.
struct SetCookieField {
  std::string name;
  std::string value;
  std::string attributes;
};

struct Response {
  int status = 200;
  std::string reason = "OK";
  std::string content_type = "text/html";
  // Unset: the length of whatever body is given.
  std::optional<std::uint64_t> content_length;
  std::string location;  // empty: no Location header
  std::vector<SetCookieField> cookies;

  // Body text: lines, each already ended by CR LF. Use AddLine.
  std::string body_text;
  // A body stream of static bytes (the built-in icon); must outlive the
  // response.
  std::string_view body_bytes;
  // A body stream from an open file, sent from its first byte for
  // content_length bytes and closed with the response.
  std::unique_ptr<platform::File> body_file;

  // Appends one line of body text and its CR LF.
  void AddLine(std::string_view line) {
    body_text.append(line);
    body_text.append("\r\n");
  }
  // Adds the cookie, or replaces value and attributes of a cookie of that
  // name. `attributes` is sent after the value as it stands.
  void SetCookie(std::string_view name, std::string_view value,
                 std::string_view attributes = {});
};

// The body of an error answer, one line without its CR LF:
// "<html><head><title>404 Not Found</title></head><body><h1>404 Not
// Found</h1></body></html>" for 404 and "Not Found", and so on.
std::string ErrorPage(int status, std::string_view reason);

}  // namespace ferrova::http

#endif  // FERROVA_HTTP_MESSAGE_H_
