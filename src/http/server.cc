// The server proper. Beast and Asio appear only in implementation files,
// never in a header that the rest of the program includes.
#include "http/server.h"

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>  // before Asio: Boost 1.74 misses it in C++20
#include <vector>

#include "http/multipart_parser.h"
#include "http/request_fields.h"
#include "http/upload_stager.h"
#include "http/worker_pool.h"
#include "platform/console.h"
#include "platform/os_error.h"
#include "platform/socket_send.h"
#include "text/ascii_case.h"
#include "text/trim.h"

namespace ferrova::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Connections served at once; the accept loop waits for a free slot, so
// further connections stay in the listen backlog.
class ConnectionSlots {
 public:
  explicit ConnectionSlots(int count) : free_(count) {}
  // False when no slot came free within `wait`.
  bool Acquire(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!freed_.wait_for(lock, wait, [this] { return free_ > 0; })) {
      return false;
    }
    --free_;
    return true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++free_;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  int free_;
};

// What the connection threads share; lives until the last one has ended.
struct Shared {
  explicit Shared(int max_connections) : slots(max_connections) {}
  net::io_context io;
  Handler handler;
  UploadFilter upload_filter;
  HeaderGate gate;
  std::string staging_folder;
  Limits limits;
  ConnectionSlots slots;
};

// A socket in non-blocking mode whose reads and writes give up with
// timed_out after a stretch without progress. Serves as Beast's
// SyncReadStream and Asio's SyncWriteStream.
class TimedStream {
 public:
  explicit TimedStream(tcp::socket& socket) : socket_(socket) {}

  void set_timeout(std::chrono::milliseconds timeout) {
    timeout_ms_ = static_cast<int>(timeout.count());
  }
  platform::NativeHandle handle() {
    return static_cast<platform::NativeHandle>(socket_.native_handle());
  }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    // A read that did not fill its buffer drained the socket: the next one
    // would only fail with would_block, so wait first and save that call.
    if (drained_ && !Await(platform::SocketWait::kReadable, ec)) return 0;
    return Retrying(platform::SocketWait::kReadable, ec, [&] {
      std::size_t n = socket_.read_some(buffers, ec);
      drained_ = n < net::buffer_size(buffers);
      return n;
    });
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    return Throwing(
        [&](beast::error_code& ec) { return read_some(buffers, ec); });
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    return Retrying(platform::SocketWait::kWritable, ec,
                    [&] { return socket_.write_some(buffers, ec); });
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    return Throwing(
        [&](beast::error_code& ec) { return write_some(buffers, ec); });
  }

 private:
  // False, with timed_out in `ec`, when the socket did not become ready.
  bool Await(platform::SocketWait wait, beast::error_code& ec) {
    if (platform::WaitForSocket(handle(), wait, timeout_ms_)) return true;
    ec = net::error::timed_out;
    return false;
  }
  // Calls `io` (which reports into `ec`) until it does not merely would
  // block, waiting for the socket before each retry.
  template <class Io>
  std::size_t Retrying(platform::SocketWait wait, beast::error_code& ec,
                       Io io) {
    for (;;) {
      std::size_t n = io();
      if (ec != net::error::would_block && ec != net::error::try_again) {
        return n;
      }
      if (!Await(wait, ec)) return 0;
    }
  }
  template <class Io>
  static std::size_t Throwing(Io io) {
    beast::error_code ec;
    std::size_t n = io(ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

  tcp::socket& socket_;
  int timeout_ms_ = 0;
  bool drained_ = false;
};

std::string ClientAddress(const tcp::socket& socket) {
  beast::error_code ec;
  tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return std::string();
  net::ip::address address = peer.address();
  if (address.is_v4()) return address.to_v4().to_string();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6())
        .to_string();
  }
  return std::string();
}

std::string_view Sv(beast::string_view s) { return {s.data(), s.size()}; }

// A request Beast could not parse (as opposed to a connection that broke).
bool IsParseError(const beast::error_code& ec) {
  return ec.category() ==
             bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
         ec != bhttp::error::end_of_stream &&
         ec != bhttp::error::partial_message;
}

// A header value never carries a line break or NUL, whatever a handler put
// into it: no response can be split.
void AppendHeaderValue(std::string* out, std::string_view value) {
  for (char c : value) {
    if (c != '\r' && c != '\n' && c != '\0') out->push_back(c);
  }
}

std::string StandardReason(int status) {
  return std::string(
      bhttp::obsolete_reason(static_cast<bhttp::status>(status)));
}

Response ErrorResponse(int status) {
  Response response;
  response.status = status;
  response.reason = StandardReason(status);
  response.AddLine(ErrorPage(status, response.reason));
  return response;
}

// The status of the error page for a failure that escaped a handler or the
// staging: 507 when a disk or quota was full, else 500.
int FailureStatus(const std::exception& error) {
  const auto* system_error = dynamic_cast<const std::system_error*>(&error);
  if (system_error != nullptr && platform::IsOutOfSpace(system_error->code())) {
    return 507;
  }
  return 500;
}

class Connection {
 public:
  Connection(std::shared_ptr<Shared> shared, tcp::socket socket)
      : shared_(std::move(shared)),
        socket_(std::move(socket)),
        stream_(socket_),
        chunk_(kBodyChunkBytes) {
    // Beast reads at most the buffer's free capacity (512 bytes at least)
    // per call; without room, a body arrives in 512-byte reads.
    buffer_.reserve(kBodyChunkBytes);
  }
  ~Connection() {
    beast::error_code ec;
    socket_.close(ec);
    shared_->slots.Release();
  }

  void Serve() {
    beast::error_code ec;
    socket_.non_blocking(true, ec);
    if (ec) return;
    socket_.set_option(tcp::no_delay(true), ec);
    client_address_ = ClientAddress(socket_);
    for (;;) {
      Outcome outcome = ServeOneRequest();
      if (outcome == Outcome::kKeepAlive) continue;
      if (outcome == Outcome::kCloseAfterDrain) Drain();
      break;
    }
  }

 private:
  enum class Outcome { kKeepAlive, kClose, kCloseAfterDrain };

  const Limits& limits() const { return shared_->limits; }

  using Parser = bhttp::request_parser<bhttp::buffer_body>;

  Outcome ServeOneRequest() {
    Parser parser;
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(
        limits().max_header_bytes, std::numeric_limits<std::uint32_t>::max())));
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec;
    head_ = false;
    stream_.set_timeout(limits().header_timeout);
    bhttp::read_header(stream_, buffer_, parser, ec);
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        SendBare(ErrorResponse(431));
        return Outcome::kCloseAfterDrain;
      }
      if (IsParseError(ec)) {
        SendBare(ErrorResponse(400));
        return Outcome::kCloseAfterDrain;
      }
      return Outcome::kClose;  // closed, reset or silent: nothing to answer
    }
    const auto& message = parser.get();
    head_ = message.method_string() == "HEAD";

    Request request;
    request.method = std::string(Sv(message.method_string()));
    request.target = std::string(Sv(message.target()));
    request.path = PathField(request.target);
    request.client_address = client_address_;
    for (const auto& field : message) {
      if (field.name() == bhttp::field::cookie) {
        ParseCookies(Sv(field.value()), &request.cookies);
      }
    }

    if (shared_->gate) {
      Response response;
      bool answered;
      try {
        answered = shared_->gate(request, response);
      } catch (const std::exception&) {
        response = ErrorResponse(500);
        answered = true;
      }
      if (answered) {
        SendResponse(response, false);
        return AfterBareAnswer(parser);
      }
    }

    // Owns the staged files; they go when it does, after the answer.
    std::optional<UploadStager> stager;
    const bool take_uploads =
        !shared_->upload_filter || shared_->upload_filter(request);
    if (std::optional<Outcome> failed =
            ReadBody(parser, request, stager, take_uploads)) {
      return *failed;
    }

    Response response;
    try {
      if (!shared_->handler) {
        response = ErrorResponse(404);
      } else {
        shared_->handler(request, response);
      }
      if (response.body_file && !response.content_length) {
        throw std::logic_error("a body file needs its length");
      }
    } catch (const std::exception& error) {
      response = ErrorResponse(FailureStatus(error));
    } catch (...) {
      response = ErrorResponse(500);
    }
    bool keep_alive = parser.keep_alive();
    if (!SendResponse(response, keep_alive)) return Outcome::kClose;
    return keep_alive ? Outcome::kKeepAlive : Outcome::kClose;
  }

  // After an answer sent before the body was read: unread body bytes are
  // drained so the close does not reset the answer away.
  static Outcome AfterBareAnswer(const Parser& parser) {
    return parser.is_done() ? Outcome::kClose : Outcome::kCloseAfterDrain;
  }

  // Reads the body after the header: URL-encoded form fields of a POST and,
  // when `take_uploads`, multipart uploads go into `request` (files staged by
  // `stager`); any other body is skipped. Returns the outcome when the
  // request has been answered here (a 4xx or 500) or the connection broke
  // off.
  std::optional<Outcome> ReadBody(Parser& parser, Request& request,
                                  std::optional<UploadStager>& stager,
                                  bool take_uploads) {
    auto& message = parser.get();
    std::string_view content_type = Sv(message[bhttp::field::content_type]);
    std::string media_type = ParseHeaderValue(content_type).token;
    std::optional<MultipartParser> multipart;
    bool is_form = false;
    std::string form_body;
    if (take_uploads &&
        text::EqualsIgnoreCase(media_type, "multipart/form-data")) {
      std::optional<std::string> boundary =
          MultipartParser::BoundaryFromContentType(content_type);
      if (!boundary) {
        SendBare(ErrorResponse(400));
        return AfterBareAnswer(parser);
      }
      stager.emplace(shared_->staging_folder);
      multipart.emplace(*boundary, &*stager);
    } else if (request.method == "POST" &&
               text::EqualsIgnoreCase(media_type,
                                      "application/x-www-form-urlencoded")) {
      is_form = true;
      if (parser.content_length() &&
          *parser.content_length() > limits().max_form_bytes) {
        SendBare(ErrorResponse(413));
        return AfterBareAnswer(parser);
      }
    }

    beast::error_code ec;
    stream_.set_timeout(limits().body_timeout);
    if (!parser.is_done() && message.version() >= 11) {
      auto expect = message.find(bhttp::field::expect);
      if (expect != message.end() &&
          text::EqualsIgnoreCase(text::TrimBlanks(Sv(expect->value())),
                                 "100-continue")) {
        static constexpr std::string_view kContinue =
            "HTTP/1.1 100 Continue\r\n\r\n";
        net::write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                   ec);
        if (ec) return Outcome::kClose;
      }
    }

    bool malformed = false;
    try {
      while (!parser.is_done()) {
        message.body().data = chunk_.data();
        message.body().size = chunk_.size();
        bhttp::read(stream_, buffer_, parser, ec);
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec) {
          if (IsParseError(ec)) {
            SendBare(ErrorResponse(400));  // a broken chunked encoding
            return Outcome::kCloseAfterDrain;
          }
          return Outcome::kClose;  // broke off: the stager removes its files
        }
        std::string_view piece(chunk_.data(),
                               chunk_.size() - message.body().size);
        if (multipart) {
          if (!multipart->Feed(piece)) {
            malformed = true;
            break;
          }
        } else if (is_form) {
          if (form_body.size() + piece.size() > limits().max_form_bytes) {
            SendBare(ErrorResponse(413));
            return Outcome::kCloseAfterDrain;
          }
          form_body.append(piece);
        }
      }
    } catch (const std::exception& error) {
      // The staging folder failed (a full disk, say). The stager removes
      // what it staged when the request is done.
      SendBare(ErrorResponse(FailureStatus(error)));
      return AfterBareAnswer(parser);
    }
    if (multipart) {
      if (malformed || !multipart->Finish()) {
        stager->DiscardAll();
        SendBare(ErrorResponse(400));
        return AfterBareAnswer(parser);
      }
      request.files = stager->files();
    }
    if (is_form) request.form_fields = ParseUrlEncodedForm(form_body);
    return std::nullopt;
  }

  // An answer the server makes by itself; the connection closes after it.
  void SendBare(const Response& response) { SendResponse(response, false); }

  // Sends the status line, headers and (unless HEAD) the body. False when
  // the connection failed on the way.
  bool SendResponse(const Response& response, bool keep_alive) {
    std::uint64_t length;
    std::string_view body;
    if (response.body_file) {
      length = response.content_length.value_or(0);
    } else {
      body = !response.body_bytes.empty()
                 ? response.body_bytes
                 : std::string_view(response.body_text);
      length = body.size();
    }
    std::string reason = response.reason;
    if (reason.empty() || (reason == "OK" && response.status != 200)) {
      reason = StandardReason(response.status);
    }
    std::string header;
    header.reserve(256);
    header.append("HTTP/1.1 ");
    header.append(std::to_string(response.status));
    header.push_back(' ');
    AppendHeaderValue(&header, reason);
    if (!response.content_type.empty()) {
      header.append("\r\nContent-Type: ");
      AppendHeaderValue(&header, response.content_type);
    }
    header.append("\r\nContent-Length: ");
    header.append(std::to_string(length));
    if (!response.location.empty()) {
      header.append("\r\nLocation: ");
      AppendHeaderValue(&header, response.location);
    }
    for (const SetCookieField& cookie : response.cookies) {
      header.append("\r\nSet-Cookie: ");
      AppendHeaderValue(&header, cookie.name);
      header.push_back('=');
      AppendHeaderValue(&header, cookie.value);
      AppendHeaderValue(&header, cookie.attributes);
    }
    // HTTP/1.1 is persistent by default; a 1.0 client that asked to keep the
    // connection is told so.
    header.append(keep_alive ? "\r\nConnection: keep-alive\r\n\r\n"
                             : "\r\nConnection: close\r\n\r\n");

    stream_.set_timeout(limits().body_timeout);
    beast::error_code ec;
    if (head_) body = std::string_view();
    if (response.body_file && !head_) {
      try {
        platform::SendHeadAndFile(
            stream_.handle(), header, *response.body_file, length,
            static_cast<int>(limits().body_timeout.count()));
      } catch (const std::system_error&) {
        return false;
      }
      return true;
    }
    std::array<net::const_buffer, 2> buffers{
        net::buffer(header), net::buffer(body.data(), body.size())};
    net::write(stream_, buffers, ec);
    return !ec;
  }

  // Closes the sending side and reads what the client still sends for a
  // bounded time, so that closing does not reset the answer away before the
  // client has read it.
  void Drain() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return;
    Clock::time_point deadline = Clock::now() + kLingerTime;
    std::uint64_t drained = 0;
    while (drained < kLingerBytes) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0) return;
      stream_.set_timeout(left);
      std::size_t n =
          stream_.read_some(net::buffer(chunk_.data(), chunk_.size()), ec);
      if (ec) return;
      drained += n;
    }
  }

  std::shared_ptr<Shared> shared_;  // outlives socket_, declared first
  tcp::socket socket_;
  TimedStream stream_;
  beast::flat_buffer buffer_;
  std::vector<char> chunk_;
  std::string client_address_;
  bool head_ = false;
};

}  // namespace

struct Server::Impl {
  std::uint16_t port = 80;
  Handler handler;
  UploadFilter upload_filter;
  HeaderGate gate;
  std::string staging_folder;
  Limits limits;

  std::atomic<bool> stop{false};
  std::mutex bound_mutex;
  std::condition_variable bound_changed;
  bool bound_known = false;
  std::uint16_t bound_port = 0;

  void SetBound(std::uint16_t bound) {
    {
      std::lock_guard<std::mutex> lock(bound_mutex);
      bound_known = true;
      bound_port = bound;
    }
    bound_changed.notify_all();
  }
};

Server::Server() : impl_(std::make_unique<Impl>()) {}
Server::~Server() = default;

void Server::SetPort(std::uint16_t port) { impl_->port = port; }
void Server::SetHandler(Handler handler) {
  impl_->handler = std::move(handler);
}
void Server::SetUploadFilter(UploadFilter filter) {
  impl_->upload_filter = std::move(filter);
}
void Server::SetHeaderGate(HeaderGate gate) { impl_->gate = std::move(gate); }
void Server::SetStagingFolder(std::string folder) {
  impl_->staging_folder = std::move(folder);
}
void Server::SetLimits(const Limits& limits) { impl_->limits = limits; }
void Server::Stop() { impl_->stop = true; }

std::uint16_t Server::BoundPort() {
  std::unique_lock<std::mutex> lock(impl_->bound_mutex);
  impl_->bound_changed.wait(lock, [this] { return impl_->bound_known; });
  return impl_->bound_port;
}

void Server::Run() {
  platform::PrepareSockets();
  auto shared = std::make_shared<Shared>(impl_->limits.max_connections);
  shared->handler = impl_->handler;
  shared->upload_filter = impl_->upload_filter;
  shared->gate = impl_->gate;
  shared->staging_folder = impl_->staging_folder;
  shared->limits = impl_->limits;

  tcp::acceptor acceptor(shared->io);
  try {
    tcp::endpoint endpoint(net::ip::address_v4::any(), impl_->port);
    acceptor.open(endpoint.protocol());
    platform::PrepareListeningSocket(
        static_cast<platform::NativeHandle>(acceptor.native_handle()));
    acceptor.bind(endpoint);
    acceptor.listen(net::socket_base::max_listen_connections);
    acceptor.non_blocking(true);
    impl_->SetBound(acceptor.local_endpoint().port());
  } catch (const boost::system::system_error& e) {
    platform::WriteConsoleLine("HTTP 服务无法监听端口 " +
                               std::to_string(impl_->port) + ": " +
                               e.code().message());
    impl_->SetBound(0);
    return;
  }
  const auto poll_interval = std::chrono::milliseconds(200);
  const auto listener =
      static_cast<platform::NativeHandle>(acceptor.native_handle());
  // Closed when Run returns: idle threads end then, busy ones after their
  // connection.
  WorkerPool workers;
  while (!impl_->stop) {
    if (!shared->slots.Acquire(poll_interval)) continue;
    tcp::socket socket(shared->io);
    bool accepted = false;
    while (!impl_->stop) {
      beast::error_code ec;
      acceptor.accept(socket, ec);
      if (!ec) {
        accepted = true;
        break;
      }
      if (ec == net::error::would_block || ec == net::error::try_again) {
        platform::WaitForSocket(listener, platform::SocketWait::kReadable,
                                static_cast<int>(poll_interval.count()));
      } else {
        // Out of descriptors, an aborted handshake: the server goes on.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (!accepted) {
      shared->slots.Release();
      break;
    }
    try {
      auto connection = std::make_shared<Connection>(shared, std::move(socket));
      // Without a thread to be had the job goes unrun: the connection is
      // closed and its slot freed.
      workers.Run([connection] { connection->Serve(); });
    } catch (const std::exception&) {
      // Out of memory: the connection is closed, its slot freed.
    }
  }
}

}  // namespace ferrova::http
