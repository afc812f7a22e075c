// The server in-process on 127.0.0.1, driven by a raw socket client.
#include "http/server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>  // before Asio: Boost 1.74 misses it in C++20
#include <vector>

#include "platform/file.h"
#include "temp_folder.h"

namespace ferrova::http {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr auto kClientTimeout = std::chrono::seconds(10);

struct Reply {
  int status = 0;
  std::string status_line;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// A port that nothing listens on now, below the ephemeral ranges of Linux
// and Windows: a port from those can meanwhile become the local port of
// any outgoing connection (the clients' here among them) before the server
// has bound it.
std::uint16_t FreePort() {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> below_ephemeral(20000, 32000);
  net::io_context io;
  for (int i = 0; i < 200; ++i) {
    const auto port = static_cast<std::uint16_t>(below_ephemeral(random));
    tcp::acceptor probe(io);
    boost::system::error_code ec;
    probe.open(tcp::v4(), ec);
    if (!ec) probe.bind(tcp::endpoint(tcp::v4(), port), ec);
    if (!ec) return port;
  }
  throw std::runtime_error("no free port");
}

// A loopback client with deadlines on every read.
class Client {
 public:
  // `from`: the loopback address the client connects from. The server binds
  // its port on a thread of its own: until it has, connecting is refused
  // and tried again. `receive_buffer` (bytes, 0: the system's) makes a
  // reader that takes little at a time.
  explicit Client(std::uint16_t port, const char* from = "127.0.0.1",
                  int receive_buffer = 0)
      : socket_(io_) {
    const tcp::endpoint server(net::ip::make_address_v4("127.0.0.1"), port);
    const auto deadline = Clock::now() + kClientTimeout;
    for (;;) {
      socket_.open(tcp::v4());
      if (receive_buffer > 0) {
        socket_.set_option(
            net::socket_base::receive_buffer_size(receive_buffer));
      }
      socket_.bind(tcp::endpoint(net::ip::make_address_v4(from), 0));
      boost::system::error_code ec;
      socket_.connect(server, ec);
      if (!ec) break;
      socket_.close();
      if (ec != net::error::connection_refused || Clock::now() >= deadline) {
        throw std::runtime_error("connect: " + ec.message());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    socket_.non_blocking(true);
  }
  void Send(std::string_view data) {
    std::size_t sent = 0;
    auto deadline = Clock::now() + kClientTimeout;
    while (sent < data.size() && Clock::now() < deadline) {
      boost::system::error_code ec;
      sent += socket_.write_some(net::buffer(data.substr(sent)), ec);
      if (ec == net::error::would_block) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else if (ec) {
        throw std::runtime_error("send: " + ec.message());
      }
    }
  }
  // Reads more bytes into the buffer; false at end of stream or timeout.
  bool ReadMore(Clock::time_point deadline) {
    char chunk[65536];
    while (Clock::now() < deadline) {
      boost::system::error_code ec;
      std::size_t n = socket_.read_some(net::buffer(chunk), ec);
      if (!ec) {
        buffer_.append(chunk, n);
        return true;
      }
      if (ec != net::error::would_block) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Reads one response; `head` when it answers a HEAD (no body follows).
  // max_body caps how much of the body is read.
  Reply Read(bool head = false, std::size_t max_body = SIZE_MAX) {
    auto deadline = Clock::now() + kClientTimeout;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore(deadline))
        throw std::runtime_error("no header: " + buffer_);
    }
    Reply reply;
    std::string head_text = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    std::size_t line_end = head_text.find("\r\n");
    reply.status_line = head_text.substr(0, line_end);
    reply.status = std::stoi(reply.status_line.substr(9, 3));
    while (line_end != std::string::npos) {
      std::size_t next = head_text.find("\r\n", line_end + 2);
      std::string line = head_text.substr(line_end + 2, next - line_end - 2);
      std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(c));
      reply.headers.emplace(name, line.substr(colon + 2));
      line_end = next;
    }
    if (reply.status == 100) return reply;
    std::uint64_t length =
        head ? 0 : std::stoull(reply.Header("content-length"));
    std::size_t want = length < max_body ? length : max_body;
    while (buffer_.size() < want) {
      if (!ReadMore(deadline)) throw std::runtime_error("short body");
    }
    reply.body = buffer_.substr(0, want);
    buffer_.erase(0, want);
    return reply;
  }
  // True when the server closes the connection within `wait` (all bytes
  // sent before that are dropped).
  bool ClosedWithin(std::chrono::milliseconds wait) {
    auto deadline = Clock::now() + wait;
    while (ReadMore(deadline)) {
      drained_ += buffer_.size();
      buffer_.clear();
    }
    return Clock::now() < deadline;
  }
  std::uint64_t drained() const { return drained_; }
  void Close() { socket_.close(); }
  // Closes with a reset instead of the usual end of stream.
  void Reset() {
    socket_.set_option(net::socket_base::linger(true, 0));
    socket_.close();
  }
  // Ends what this client sends; it still reads.
  void ShutdownSending() { socket_.shutdown(tcp::socket::shutdown_send); }
  const std::string& pending() const { return buffer_; }

 private:
  net::io_context io_;
  tcp::socket socket_;
  std::string buffer_;
  std::uint64_t drained_ = 0;
};

// Sends `file` as an open body file of its full length.
Handler DownloadHandler(const std::filesystem::path& file) {
  return [file](Request&, Response& response) {
    std::uint64_t length = 0;
    response.body_file = std::make_unique<platform::File>(
        platform::OpenForReading(file.string(), &length));
    response.content_length = length;
  };
}

class ServerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (thread_.joinable()) {
      server_.Stop();
      thread_.join();
    }
  }
  // Starts the server with a handler that answers the paths given to
  // AddRoute by their own handlers and records every other request,
  // answering "<method> <path>"; plus `extra` setup.
  void Start(const std::function<void(Server&)>& extra = nullptr,
             Limits limits = Limits()) {
    port_ = FreePort();
    server_.SetPort(port_);
    server_.SetStagingFolder(staging_.string());
    server_.SetLimits(limits);
    server_.SetHandler([this](Request& request, Response& response) {
      auto own = routes_.find(request.path);
      if (own != routes_.end()) {
        own->second(request, response);
        return;
      }
      Record(request);
      response.content_type = "text/plain";
      response.AddLine(request.method + " " + request.path);
    });
    if (extra) extra(server_);
    thread_ = std::thread([this] { server_.Run(); });
  }
  void Record(const Request& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  bool StagingEmptyWithin(std::chrono::milliseconds wait) {
    auto deadline = Clock::now() + wait;
    do {
      if (fs::is_empty(staging_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < deadline);
    return false;
  }

  // Set before the server runs, only read while it does.
  void AddRoute(const std::string& path, Handler handler) {
    routes_[path] = std::move(handler);
  }

  std::map<std::string, Handler> routes_;
  Server server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  TempFolder temp_;
  const fs::path staging_ = temp_.path();
  std::mutex mutex_;
  std::vector<Request> requests_;
};

TEST_F(ServerTest, KeepAliveServesAnyMethodAndFillsTheRequest) {
  Start();
  Client client(port_);
  struct Case {
    const char* request_line;
    const char* method;
    const char* path;
    const char* target;
  } cases[] = {
      {"GET / HTTP/1.1", "GET", "", "/"},
      {"FOO /a%20b?x=1 HTTP/1.1", "FOO", "/a%20b", "/a%20b?x=1"},
      {"PROPFIND /docs/ HTTP/1.1", "PROPFIND", "/docs/", "/docs/"},
      {"POST /up HTTP/1.1", "POST", "/up", "/up"},
      {"get /lower HTTP/1.1", "get", "/lower", "/lower"},
      // Absolute form: the whole target is the path, behind a "/".
      {"GET http://h/x?y=1 HTTP/1.1", "GET", "/http://h/x", "http://h/x?y=1"},
      {"OPTIONS * HTTP/1.1", "OPTIONS", "*", "*"},
  };
  for (const Case& c : cases) {
    client.Send(std::string(c.request_line) +
                "\r\nHost: x\r\nCookie: S=1; t=2\r\nContent-Length: 0\r\n\r\n");
    Reply reply = client.Read();
    EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK") << c.request_line;
    EXPECT_EQ(reply.body, std::string(c.method) + " " + c.path + "\r\n");
    EXPECT_EQ(reply.Header("content-type"), "text/plain");
  }
  std::vector<Request> seen = Requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, cases[i].method);
    EXPECT_EQ(seen[i].path, cases[i].path);
    EXPECT_EQ(seen[i].target, cases[i].target);
    EXPECT_EQ(seen[i].client_address, "127.0.0.1");
    EXPECT_EQ(seen[i].Cookie("s"), "1");
    EXPECT_EQ(seen[i].Cookie("T"), "2");
  }
}

TEST_F(ServerTest, HeadSendsHeadersWithoutBody) {
  Start();
  Client client(port_);
  client.Send("HEAD /x HTTP/1.1\r\nHost: x\r\n\r\n");
  Reply head = client.Read(/*head=*/true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("content-length"), "9");  // "HEAD /x\r\n"
  // The next answer follows at once: no body bytes came in between.
  client.Send("GET /y HTTP/1.1\r\nHost: x\r\n\r\n");
  Reply get = client.Read();
  EXPECT_EQ(get.body, "GET /y\r\n");
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  Start();
  Client client(port_);
  // One write: bodies, a HEAD and a chunked body between the requests.
  client.Send(
      "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
      "HEAD /c HTTP/1.1\r\nHost: x\r\n\r\n"
      "PUT /d HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n0\r\n\r\n"
      "GET /e HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const struct {
    bool head;
    const char* body;
  } kReplies[] = {
      {false, "GET /a\r\n"}, {false, "POST /b\r\n"}, {true, ""},
      {false, "PUT /d\r\n"}, {false, "GET /e\r\n"},
  };
  for (const auto& expected : kReplies) {
    Reply reply = client.Read(expected.head);
    EXPECT_EQ(reply.status, 200) << expected.body;
    EXPECT_EQ(reply.body, expected.body);
  }
  EXPECT_TRUE(client.ClosedWithin(std::chrono::seconds(5)));
  EXPECT_EQ(client.drained(), 0u);  // nothing after the last answer
  EXPECT_EQ(Requests().size(), std::size(kReplies));
}

TEST_F(ServerTest, ConnectionPersistenceFollowsVersionAndHeader) {
  Start();
  struct Case {
    const char* request;
    bool stays_open;
    const char* connection_header;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", true, "keep-alive"},
      {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false,
       "close"},
      {"GET / HTTP/1.0\r\n\r\n", false, "close"},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, "keep-alive"},
  };
  for (const Case& c : cases) {
    Client client(port_);
    client.Send(c.request);
    Reply reply = client.Read();
    EXPECT_EQ(reply.status, 200) << c.request;
    EXPECT_EQ(reply.Header("connection"), c.connection_header) << c.request;
    if (c.stays_open) {
      client.Send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(client.Read().body, "GET /again\r\n") << c.request;
    } else {
      EXPECT_TRUE(client.ClosedWithin(std::chrono::seconds(5))) << c.request;
    }
  }
}

TEST_F(ServerTest, FormFieldsFromPlainAndChunkedBodies) {
  Start();
  Client client(port_);
  client.Send(
      "POST /Authorization HTTP/1.1\r\nHost: x\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 22\r\n\r\npassword=a+b%26c&x=%41");
  client.Read();
  client.Send(
      "POST / HTTP/1.1\r\nHost: x\r\n"
      "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
      "Transfer-Encoding: chunked\r\n\r\n"
      "5\r\npassw\r\nA\r\nord=%E4%B8\r\n3\r\n%AD\r\n0\r\n\r\n");
  client.Read();
  // A form on another method is not parsed; its body is skipped.
  client.Send(
      "PUT / HTTP/1.1\r\nHost: x\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 3\r\n\r\na=b");
  client.Read();
  std::vector<Request> seen = Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].FormField("PASSWORD"), "a b&c");
  EXPECT_EQ(seen[0].FormField("x"), "A");
  EXPECT_EQ(seen[1].FormField("password"), "\xe4\xb8\xad");
  EXPECT_TRUE(seen[2].form_fields.empty());
}

TEST_F(ServerTest, ExpectContinueGetsInterimAnswerBeforeTheBody) {
  Start();
  Client client(port_);
  client.Send(
      "POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 3\r\n\r\n");
  Reply interim = client.Read();
  EXPECT_EQ(interim.status_line, "HTTP/1.1 100 Continue");
  EXPECT_TRUE(Requests().empty());
  client.Send("a=b");
  Reply final_reply = client.Read();
  EXPECT_EQ(final_reply.status, 200);
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].FormField("a"), "b");
}

TEST_F(ServerTest, OversizedOrMalformedRequestsGet4xxAndClose) {
  Limits limits;
  Start(nullptr, limits);
  const std::string big_form(limits.max_form_bytes + 1, 'a');
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"header over the limit",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " +
           std::string(limits.max_header_bytes, 'a') + "\r\n\r\n",
       431},
      {"form over the limit by length",
       "POST / HTTP/1.1\r\nHost: x\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: " +
           std::to_string(big_form.size()) + "\r\n\r\n" + big_form,
       413},
      {"chunked form over the limit",
       "POST / HTTP/1.1\r\nHost: x\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\n"
       "Transfer-Encoding: chunked\r\n\r\n100000\r\n" +
           big_form.substr(0, 0x100000) + "\r\n1\r\na\r\n0\r\n\r\n",
       413},
      {"broken request line", "GET/ HTTP/1.1\r\n\r\n", 400},
      {"bad version", "GET / HTTP/x\r\n\r\n", 400},
      {"bad content length",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: z\r\n\r\n", 400},
      {"bad chunk",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"multipart without boundary",
       "POST / HTTP/1.1\r\nContent-Type: multipart/form-data\r\n"
       "Content-Length: 0\r\n\r\n",
       400},
  };
  for (const Case& c : cases) {
    Client client(port_);
    client.Send(c.request);
    Reply reply = client.Read();
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.Header("connection"), "close") << c.name;
    EXPECT_TRUE(client.ClosedWithin(std::chrono::seconds(5))) << c.name;
  }
  EXPECT_TRUE(Requests().empty());
}

TEST_F(ServerTest, HandlerExceptionAnswers500AndServingGoesOn) {
  Start([&](Server&) {
    AddRoute("/boom", [](Request&, Response& response) {
      response.body_text = "half done";
      throw std::runtime_error("boom");
    });
  });
  Client client(port_);
  client.Send("GET /boom HTTP/1.1\r\nHost: x\r\n\r\n");
  Reply failed = client.Read();
  EXPECT_EQ(failed.status_line, "HTTP/1.1 500 Internal Server Error");
  EXPECT_NE(failed.body.find("500"), std::string::npos);
  EXPECT_EQ(failed.body.find("half done"), std::string::npos);
  client.Send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.Read().body, "GET /next\r\n");
}

// A full disk is the client's to know about (507), any other failure is
// the server's (500); both with the server's error page.
TEST_F(ServerTest, FailureStatusFollowsTheError) {
  Start([&](Server&) {
    auto failing = [](std::error_code code) {
      return [code](Request&, Response&) {
        throw std::system_error(code, "write");
      };
    };
    AddRoute("/full", failing({ENOSPC, std::generic_category()}));
    AddRoute("/quota", failing({EDQUOT, std::system_category()}));
    AddRoute("/denied", failing({EACCES, std::generic_category()}));
  });
  struct Case {
    const char* path;
    const char* status_line;
  } cases[] = {
      {"/full", "HTTP/1.1 507 Insufficient Storage"},
      {"/quota", "HTTP/1.1 507 Insufficient Storage"},
      {"/denied", "HTTP/1.1 500 Internal Server Error"},
  };
  for (const Case& c : cases) {
    Client client(port_);
    client.Send(std::string("GET ") + c.path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    Reply reply = client.Read();
    EXPECT_EQ(reply.status_line, c.status_line) << c.path;
    EXPECT_NE(reply.body.find(std::string(c.status_line).substr(9)),
              std::string::npos)
        << c.path;
  }
}

// Which path goes where is the handler's matter: every request reaches the
// one handler, with its path field as sent and without the query.
TEST_F(ServerTest, EveryRequestReachesTheOneHandlerWithoutItsQuery) {
  Start();
  struct Case {
    const char* request_line;
    const char* body;
  } cases[] = {
      {"GET /Authorization", "GET /Authorization\r\n"},
      {"POST /AUTHORIZATION?x=1", "POST /AUTHORIZATION\r\n"},
      {"BREW /a/b?q=%41", "BREW /a/b\r\n"},
      {"GET /", "GET \r\n"},
      {"GET /?x", "GET \r\n"},
  };
  Client client(port_);
  for (const Case& c : cases) {
    client.Send(std::string(c.request_line) +
                " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(client.Read().body, c.body) << c.request_line;
  }
}

TEST_F(ServerTest, ResponseHeadersAsTheHandlerSetThem) {
  Start([&](Server&) {
    AddRoute("/redirect", [](Request&, Response& response) {
      response.status = 307;
      response.reason = "Temporary Redirect";
      response.location = "/Authorization\r\nX-Injected: 1";
      response.SetCookie("SID", "abc");
      response.SetCookie("other", "1", "; HttpOnly; SameSite=Lax");
    });
    AddRoute("/missing",
             [](Request&, Response& response) { response.status = 404; });
    static const char kIcon[] = "\x89PNG\0bytes";
    AddRoute("/icon", [](Request&, Response& response) {
      response.content_type = "image/png";
      response.body_bytes = std::string_view(kIcon, sizeof(kIcon) - 1);
    });
  });
  Client client(port_);
  client.Send("GET /redirect HTTP/1.1\r\nHost: x\r\n\r\n");
  Reply redirect = client.Read();
  EXPECT_EQ(redirect.status_line, "HTTP/1.1 307 Temporary Redirect");
  EXPECT_EQ(redirect.Header("location"), "/AuthorizationX-Injected: 1");
  EXPECT_EQ(redirect.headers.count("x-injected"), 0u);
  auto [first, last] = redirect.headers.equal_range("set-cookie");
  std::vector<std::string> cookies;
  for (auto it = first; it != last; ++it) cookies.push_back(it->second);
  EXPECT_EQ(cookies, (std::vector<std::string>{
                         "SID=abc", "other=1; HttpOnly; SameSite=Lax"}));
  EXPECT_EQ(redirect.Header("content-length"), "0");

  client.Send("GET /missing HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.Read().status_line, "HTTP/1.1 404 Not Found");

  client.Send("GET /icon HTTP/1.1\r\nHost: x\r\n\r\n");
  Reply icon = client.Read();
  EXPECT_EQ(icon.Header("content-type"), "image/png");
  EXPECT_EQ(icon.body, std::string("\x89PNG\0bytes", 10));
}

TEST_F(ServerTest, GateAnswersWithoutReadingTheBody) {
  std::atomic<int> gate_calls{0};
  Start([&](Server& server) {
    server.SetHeaderGate([&](Request& request, Response& response) {
      ++gate_calls;
      if (request.path == "/throw") throw std::runtime_error("gate");
      if (request.Cookie("sid") == "ok") return false;
      response.status = 307;
      response.reason = "Temporary Redirect";
      response.location = "/Authorization";
      return true;
    });
  });
  {
    // Ten megabytes announced, none sent: the answer comes at once.
    Client client(port_);
    client.Send(
        "POST /up HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
        "Content-Type: multipart/form-data; boundary=b\r\n"
        "Content-Length: 10000000\r\n\r\n");
    Reply reply = client.Read();
    EXPECT_EQ(reply.status, 307);  // no interim 100 before it
    EXPECT_EQ(reply.Header("location"), "/Authorization");
    EXPECT_EQ(reply.Header("connection"), "close");
    EXPECT_TRUE(client.ClosedWithin(std::chrono::seconds(5)));
  }
  {
    Client client(port_);
    client.Send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.Read().status, 500);
  }
  {
    Client client(port_);
    client.Send("GET /in HTTP/1.1\r\nHost: x\r\nCookie: sid=ok\r\n\r\n");
    EXPECT_EQ(client.Read().body, "GET /in\r\n");
  }
  EXPECT_EQ(gate_calls, 3);
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_TRUE(fs::is_empty(staging_));
}

TEST_F(ServerTest, SilentClientsAreDropped) {
  Limits limits;
  limits.header_timeout = std::chrono::milliseconds(300);
  limits.keep_alive_timeout = std::chrono::milliseconds(300);
  limits.transfer_period = std::chrono::milliseconds(300);
  Start(nullptr, limits);
  struct Case {
    const char* name;
    const char* sent;
  } cases[] = {
      {"nothing sent", ""},
      {"half a header", "GET / HTTP/1.1\r\nHo"},
      {"stalled body",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789"},
  };
  for (const Case& c : cases) {
    Client client(port_);
    client.Send(c.sent);
    auto start = Clock::now();
    EXPECT_TRUE(client.ClosedWithin(std::chrono::seconds(5))) << c.name;
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250)) << c.name;
  }
  // An idle keep-alive connection is dropped the same way.
  Client idle(port_);
  idle.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  idle.Read();
  EXPECT_TRUE(idle.ClosedWithin(std::chrono::seconds(5)));
  EXPECT_EQ(Requests().size(), 1u);
}

// Sends `data` a piece every `gap` until the server closes the connection or
// `give_up` has passed; the time from the first piece to the close.
std::optional<std::chrono::milliseconds> TrickleUntilClosed(
    Client& client, std::string_view data, std::chrono::milliseconds gap,
    std::chrono::milliseconds give_up) {
  const auto start = Clock::now();
  std::size_t sent = 0;
  while (Clock::now() - start < give_up) {
    try {
      if (sent < data.size()) client.Send(data.substr(sent++, 1));
    } catch (const std::runtime_error&) {
      break;  // reset: closed
    }
    if (client.ClosedWithin(gap)) break;
  }
  const auto took = Clock::now() - start;
  if (took >= give_up) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(took);
}

TEST_F(ServerTest, TrickledHeadersAndBodiesAreClosedThoughBytesKeepComing) {
  Limits limits;
  limits.header_timeout = std::chrono::milliseconds(600);
  limits.transfer_period = std::chrono::milliseconds(300);
  limits.transfer_window = std::chrono::milliseconds(900);
  Start(nullptr, limits);
  struct Case {
    const char* name;
    std::string head;     // sent at once
    std::string trickle;  // then a byte every 50 ms
    std::chrono::milliseconds at_least;
  } cases[] = {
      {"header", "",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(200, 'a'),
       std::chrono::milliseconds(550)},
      {"body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n",
       std::string(1000, 'b'), std::chrono::milliseconds(250)},
  };
  for (const Case& c : cases) {
    Client client(port_);
    if (!c.head.empty()) client.Send(c.head);
    auto took =
        TrickleUntilClosed(client, c.trickle, std::chrono::milliseconds(50),
                           std::chrono::seconds(5));
    ASSERT_TRUE(took.has_value()) << c.name << ": never closed";
    EXPECT_GE(*took, c.at_least) << c.name;
    EXPECT_LT(*took, std::chrono::milliseconds(2500)) << c.name;
  }
  EXPECT_TRUE(Requests().empty());
}

TEST_F(ServerTest, ABodyAboveTheFloorIsReadHoweverLongItTakes) {
  Limits limits;
  limits.transfer_period = std::chrono::milliseconds(100);
  limits.transfer_window = std::chrono::milliseconds(300);
  limits.min_transfer_bytes = 1024;
  Start(nullptr, limits);
  // 4 KiB every 100 ms for 1.5 s: four times the floor, for five windows.
  const std::string piece(4096, 'c');
  const std::size_t pieces = 15;
  Client client(port_);
  client.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " +
              std::to_string(piece.size() * pieces) + "\r\n\r\n");
  for (std::size_t i = 0; i < pieces; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client.Send(piece);
  }
  EXPECT_EQ(client.Read().body, "POST \r\n");  // "/" is the empty path
}

TEST_F(ServerTest, AtTheLimitTheConnectionIdleLongestMakesRoom) {
  Limits limits;
  limits.max_connections = 3;
  Start(nullptr, limits);
  Client oldest(port_);
  Client middle(port_);
  Client newest(port_);
  // Idleness counts from the end of each answer, which the client has read
  // before it uses the next connection: the idle order is the order here,
  // however late a worker hands its connection back to waiting.
  for (Client* client : {&oldest, &middle, &newest}) {
    client->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client->Read().status, 200);
  }
  // The oldest one's new request makes it the most recent.
  oldest.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(oldest.Read().status, 200);
  Client fresh(port_);
  fresh.Send("GET /fresh HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(fresh.Read().body, "GET /fresh\r\n");
  EXPECT_TRUE(middle.ClosedWithin(std::chrono::seconds(5)));
  for (Client* client : {&oldest, &newest}) {
    client->Send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client->Read().body, "GET /again\r\n");
  }
}

TEST_F(ServerTest, OneAddressWaitsForItsOwnRequestsOthersAreServedAtOnce) {
  Limits limits;
  limits.max_requests_per_address = 2;
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool open = false;
  int held = 0;
  Start(
      [&](Server&) {
        AddRoute("/hold", [&](Request& request, Response& response) {
          request.LongWorkBegins();
          std::unique_lock<std::mutex> lock(gate_mutex);
          ++held;
          gate_changed.notify_all();
          gate_changed.wait_for(lock, kClientTimeout, [&] { return open; });
          response.AddLine("held");
        });
      },
      limits);
  std::vector<std::unique_ptr<Client>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(std::make_unique<Client>(port_, "127.0.0.1"));
    busy.back()->Send("GET /hold?" + std::to_string(i) +
                      " HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  {
    std::unique_lock<std::mutex> lock(gate_mutex);
    ASSERT_TRUE(
        gate_changed.wait_for(lock, kClientTimeout, [&] { return held >= 2; }));
  }
  // Another address is served while the first has its two in the workers;
  // the first's third request has not reached a worker.
  Client other(port_, "127.0.0.2");
  other.Send("GET /other HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(other.Read().body, "GET /other\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard<std::mutex> lock(gate_mutex);
    EXPECT_EQ(held, 2);
    open = true;
  }
  gate_changed.notify_all();
  for (auto& client : busy) EXPECT_EQ(client->Read().body, "held\r\n");
  EXPECT_EQ(held, 3);
}

// A request waiting for its address's turn is dropped once its client has
// closed, so no page is built for nobody; one whose client has only ended
// what it sends, and still reads, is answered.
TEST_F(ServerTest, AWaitingRequestIsServedOnlyWhileItsClientStillReads) {
  Limits limits;
  limits.max_requests_per_address = 1;
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  bool held = false;
  std::set<std::string> served;
  Start(
      [&](Server&) {
        AddRoute("/hold", [&](Request& request, Response& response) {
          request.LongWorkBegins();
          std::unique_lock<std::mutex> lock(mutex);
          held = true;
          changed.notify_all();
          changed.wait_for(lock, kClientTimeout, [&] { return open; });
          response.AddLine("held");
        });
        AddRoute("/queued", [&](Request& request, Response& response) {
          std::lock_guard<std::mutex> lock(mutex);
          served.insert(request.target);
          response.AddLine("queued");
        });
      },
      limits);
  Client holder(port_);
  holder.Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kClientTimeout, [&] { return held; }));
  }
  struct Case {
    const char* name;
    void (*leave)(Client&);
    bool answered;
  } cases[] = {
      {"closed", [](Client& c) { c.Close(); }, false},
      {"reset", [](Client& c) { c.Reset(); }, false},
      {"done sending, still reading", [](Client& c) { c.ShutdownSending(); },
       true},
      {"still there", [](Client&) {}, true},
  };
  std::vector<std::unique_ptr<Client>> clients;
  std::set<std::string> expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string target = "/queued?" + std::to_string(i);
    clients.push_back(std::make_unique<Client>(port_));
    clients.back()->Send("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    if (cases[i].answered) expected.insert(target);
  }
  // Time for the server to read every request into its queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    cases[i].leave(*clients[i]);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
  }
  changed.notify_all();
  EXPECT_EQ(holder.Read().body, "held\r\n");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].answered) continue;
    Reply reply = clients[i]->Read();
    if (reply.status == 100) reply = clients[i]->Read();  // taken as usual
    EXPECT_EQ(reply.status, 200) << cases[i].name;
    EXPECT_EQ(reply.body, "queued\r\n") << cases[i].name;
  }
  // Queued behind whatever was still waiting: once this is answered, every
  // request of the cases has had its turn.
  Client& last = *clients.back();
  last.Send("GET /queued?last HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(last.Read().body, "queued\r\n");
  expected.insert("/queued?last");
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(served, expected);
}

TEST_F(ServerTest, HandlersWhosePagesWouldPassTheBoundBuildThemOneByOne) {
  Limits limits;
  limits.max_page_bytes = 3 * 1024 * 1024;
  std::atomic<int> building{0};
  std::atomic<int> most{0};
  Start(
      [&](Server&) {
        AddRoute("/page", [&](Request& request, Response& response) {
          request.ExpectPage(2 * 1024 * 1024);
          const int now = ++building;
          int seen = most;
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          --building;
          response.AddLine("page");
        });
      },
      limits);
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      Client client(port_);
      client.Send("GET /page HTTP/1.1\r\nHost: x\r\n\r\n");
      if (client.Read().body == "page\r\n") ++answered;
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(answered.load(), 4) << "a page that waited for room failed";
  EXPECT_EQ(most.load(), 1) << "two pages of 2 MiB were built at once";
}

std::string MultipartBody(
    const std::vector<std::pair<std::string, std::string>>& files) {
  std::string body;
  for (const auto& [name, content] : files) {
    body +=
        "--BoUnD\r\nContent-Disposition: form-data; name=\"file\"; "
        "filename=\"" +
        name + "\"\r\nContent-Type: text/plain\r\n\r\n" + content + "\r\n";
  }
  body +=
      "--BoUnD\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n"
      "text\r\n--BoUnD--\r\n";
  return body;
}

std::string MultipartRequest(const std::string& body) {
  return "POST /folder HTTP/1.1\r\nHost: x\r\n"
         "Content-Type: multipart/form-data; boundary=BoUnD\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(ServerTest, UploadsAreStagedListedAndDeletedAfterTheAnswer) {
  std::vector<std::string> contents;  // read while the handler runs
  Start([&](Server& server) {
    AddRoute("/folder", [&](Request& request, Response&) {
      Record(request);
      for (const UploadedFile& file : request.files) {
        std::ifstream in(file.staged_path, std::ios::binary);
        contents.emplace_back(std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>());
      }
    });
  });
  const std::string big(300000, 'q');
  Client client(port_);
  client.Send(MultipartRequest(MultipartBody({{"a.txt", "alpha"},
                                              {"empty.txt", ""},
                                              {"crlf.txt", "\r\n"},
                                              {"\xe6\x8a\xa5.bin", big},
                                              {"two.txt", "\r\n\r\n"}})));
  EXPECT_EQ(client.Read().status, 200);
  std::vector<Request> seen = Requests();
  ASSERT_EQ(seen.size(), 1u);
  const std::vector<UploadedFile>& files = seen[0].files;
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].file_name, "a.txt");
  EXPECT_EQ(files[0].field_name, "file");
  EXPECT_EQ(files[0].content_type, "text/plain");
  EXPECT_EQ(files[0].size, 5u);
  EXPECT_EQ(files[1].file_name, "\xe6\x8a\xa5.bin");
  EXPECT_EQ(files[1].size, big.size());
  EXPECT_EQ(files[2].size, 4u);
  EXPECT_EQ(contents, (std::vector<std::string>{"alpha", big, "\r\n\r\n"}));
  for (const UploadedFile& file : files) {
    std::string name = fs::path(file.staged_path).filename().string();
    EXPECT_EQ(fs::path(file.staged_path).parent_path(), staging_);
    EXPECT_EQ(name.size(), 36u + 4u) << name;  // GUID without braces + .tmp
    EXPECT_EQ(name.substr(36), ".tmp");
    EXPECT_EQ(name.find_first_of("{}"), std::string::npos);
  }
  EXPECT_NE(files[0].staged_path, files[1].staged_path);
  EXPECT_TRUE(StagingEmptyWithin(std::chrono::seconds(5)));
}

// A long body is read apart from the event loop, in large pieces; the
// connection comes back to the loop after it. Content that looks like the
// delimiter lands at every offset of those pieces.
TEST_F(ServerTest, LongUploadsArriveWholeAndTheConnectionServesOn) {
  std::vector<std::string> contents;  // read while the handler runs
  Start([&](Server&) {
    AddRoute("/folder", [&](Request& request, Response&) {
      for (const UploadedFile& file : request.files) {
        std::ifstream in(file.staged_path, std::ios::binary);
        contents.emplace_back(std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>());
      }
    });
  });
  std::string content;
  for (int i = 0; content.size() < 3 * 1024 * 1024; ++i) {
    content += "\r\n--BoUnDx\r\n--BoU" + std::to_string(i) + "\r\n-";
  }
  const std::string body = MultipartBody({{"long.bin", content}});
  std::string chunked =
      "POST /folder HTTP/1.1\r\nHost: x\r\n"
      "Content-Type: multipart/form-data; boundary=BoUnD\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  for (std::size_t at = 0; at < body.size(); at += 100000) {
    const std::string piece = body.substr(at, 100000);
    char size[16];
    std::snprintf(size, sizeof(size), "%zx\r\n", piece.size());
    chunked += size + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  const std::string next = "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";
  const struct {
    const char* name;
    std::string request;
    bool next_at_once;  // else after a pause, when the loop waits for it
  } kCases[] = {
      {"length, next request with it", MultipartRequest(body), true},
      {"length, next request later", MultipartRequest(body), false},
      {"chunked, next request later", chunked, false},
  };
  for (const auto& c : kCases) {
    contents.clear();
    Client client(port_);
    client.Send(c.next_at_once ? c.request + next : c.request);
    EXPECT_EQ(client.Read().status, 200) << c.name;
    if (!c.next_at_once) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      client.Send(next);
    }
    Reply reply = client.Read();
    EXPECT_EQ(reply.status, 200) << c.name;
    EXPECT_EQ(reply.body, "GET /next\r\n") << c.name;
    ASSERT_EQ(contents.size(), 1u) << c.name;
    EXPECT_TRUE(contents[0] == content) << c.name;
  }
  EXPECT_TRUE(StagingEmptyWithin(std::chrono::seconds(5)));
}

TEST_F(ServerTest, RequestTheFilterRefusesStagesNothingOfAMultipartBody) {
  // Seen while the handler runs: the stager would still hold its files.
  bool staging_empty = false;
  std::size_t files_seen = 1;
  std::atomic<int> filter_calls{0};
  Start([&](Server& server) {
    server.SetUploadFilter([&](const Request& request) {
      ++filter_calls;
      return request.path != "/folder";
    });
    AddRoute("/folder", [&](Request& request, Response& response) {
      staging_empty = fs::is_empty(staging_);
      files_seen = request.files.size();
      response.AddLine("login");
    });
  });
  Client client(port_);
  client.Send(MultipartRequest(
      MultipartBody({{"big.bin", std::string(300000, 'b')}, {"a.txt", "a"}})));
  Reply reply = client.Read();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "login\r\n");
  EXPECT_TRUE(staging_empty);
  EXPECT_EQ(files_seen, 0u);
  // The body was read past, so the connection serves the next request.
  client.Send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.Read().body, "GET /next\r\n");
  // Asked once per request, the GET included.
  EXPECT_EQ(filter_calls.load(), 2);
}

TEST_F(ServerTest, MalformedOrAbortedUploadsLeaveNothingStaged) {
  Start();
  struct Case {
    const char* name;
    std::string body;
  } malformed[] = {
      {"no closing delimiter",
       MultipartBody({{"a.txt", "alpha"}}).substr(0, 100)},
      {"garbage after a delimiter",
       "--BoUnD\r\nContent-Disposition: "
       "form-data; name=f; filename=x\r\n\r\n"
       "data\r\n--BoUnD x\r\n--BoUnD--"},
  };
  for (const Case& c : malformed) {
    Client client(port_);
    client.Send(MultipartRequest(c.body));
    EXPECT_EQ(client.Read().status, 400) << c.name;
    EXPECT_TRUE(client.ClosedWithin(std::chrono::seconds(5))) << c.name;
    EXPECT_TRUE(StagingEmptyWithin(std::chrono::seconds(5))) << c.name;
  }
  {
    // Breaks off mid-upload, after the server has staged part of a file.
    std::string request =
        MultipartRequest(MultipartBody({{"c.txt", std::string(200000, 'c')}}));
    Client client(port_);
    client.Send(request.substr(0, request.size() - 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client.Close();
  }
  EXPECT_TRUE(StagingEmptyWithin(std::chrono::seconds(5)));
  EXPECT_TRUE(Requests().empty());
}

TEST_F(ServerTest, BodyFileIsSentWholeAndHeadSendsNone) {
  const fs::path file = staging_ / "download.bin";
  std::string content;
  for (int i = 0; i < 3 * 1024 * 1024; ++i) {
    content.push_back(static_cast<char>(i * 7));
  }
  std::ofstream(file, std::ios::binary) << content;
  Start([&](Server& server) {
    AddRoute("/file", [&](Request&, Response& response) {
      std::uint64_t size = 0;
      response.body_file = std::make_unique<platform::File>(
          platform::OpenForReading(file.string(), &size));
      response.content_length = size;
      response.content_type = "application/octet-stream";
    });
  });
  Client client(port_);
  client.Send("GET /file HTTP/1.1\r\nHost: x\r\n\r\n");
  Reply reply = client.Read();
  EXPECT_EQ(reply.Header("content-length"), std::to_string(content.size()));
  EXPECT_TRUE(reply.body == content);
  client.Send("HEAD /file HTTP/1.1\r\nHost: x\r\n\r\n");
  Reply head = client.Read(/*head=*/true);
  EXPECT_EQ(head.Header("content-length"), std::to_string(content.size()));
  client.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.Read().body, "GET \r\n");
}

TEST_F(ServerTest, BodyFileOver4GiBCarriesItsFullLength) {
  const fs::path file = staging_ / "sparse.bin";
  const std::uint64_t size = (5ull << 30) + 3;
  std::ofstream(file, std::ios::binary).put('S');
  fs::resize_file(file, size);
  // One slot: the next client is served only once the broken-off download
  // has ended and given its slot back.
  Limits limits;
  limits.max_connections = 1;
  Start([&](Server&) { AddRoute("/big", DownloadHandler(file)); }, limits);
  Client client(port_);
  client.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  Reply reply = client.Read(false, 65536);
  EXPECT_EQ(reply.Header("content-length"), "5368709123");
  ASSERT_EQ(reply.body.size(), 65536u);
  EXPECT_EQ(reply.body[0], 'S');
  EXPECT_EQ(reply.body.find_first_not_of('\0', 1), std::string::npos);
  client.Close();  // the server's send fails and its thread ends
  // Serving goes on.
  Client next(port_);
  next.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(next.Read().status, 200);
}

TEST_F(ServerTest, StalledDownloadIsDropped) {
  const fs::path file = staging_ / "stall.bin";
  std::ofstream(file, std::ios::binary).put('S');
  fs::resize_file(file, 4ull << 30);
  Limits limits;
  limits.transfer_period = std::chrono::milliseconds(300);
  limits.transfer_window = std::chrono::milliseconds(600);
  Start([&](Server&) { AddRoute("/big", DownloadHandler(file)); }, limits);
  Client client(port_);
  client.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  // Reads nothing while the socket buffers fill and the server waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(client.ClosedWithin(std::chrono::seconds(20)));
  EXPECT_LT(client.drained(), 1ull << 30);  // far from the whole file
}

// One event loop holds every connection here. A request that blocks its
// thread (an answer the reader does not take, a long answer, a handler
// that says it takes long, a body still coming) leaves the loop, so a
// fresh connection is answered meanwhile; the blocked one then gets its
// whole answer and serves its next request.
TEST_F(ServerTest, ABlockingRequestDoesNotHoldUpTheOthersOfItsLoop) {
  std::string mid(200 * 1024, '\0');
  for (std::size_t i = 0; i < mid.size(); ++i) {
    mid[i] = static_cast<char>('a' + i * 7 % 26);
  }
  std::string big = mid;
  while (big.size() < 8u << 20) big += mid;
  const fs::path file = staging_ / "mid.bin";
  std::ofstream(file, std::ios::binary) << mid;
  std::mutex hold_mutex;
  std::condition_variable hold_changed;
  bool held = false;
  bool released = false;
  Limits limits;
  limits.event_lanes = 1;
  Start(
      [&](Server&) {
        AddRoute("/mid", [&](Request&, Response& response) {
          response.body_text = mid;
        });
        AddRoute("/big", [&](Request&, Response& response) {
          response.body_text = big;
        });
        AddRoute("/file", DownloadHandler(file));
        AddRoute("/long", [&](Request& request, Response& response) {
          request.LongWorkBegins();
          std::unique_lock<std::mutex> lock(hold_mutex);
          held = true;
          hold_changed.notify_all();
          hold_changed.wait_for(lock, kClientTimeout, [&] { return released; });
          response.AddLine("long");
        });
      },
      limits);
  const std::string body(100'000, 'b');
  struct Case {
    const char* name;
    std::string request;
    std::string rest;  // sent once the fresh connection has its answer
    std::string answer;
  } cases[] = {
      {"text answer larger than the reader takes",
       "GET /mid HTTP/1.1\r\nHost: x\r\n\r\n", "", mid},
      {"file answer larger than the reader takes",
       "GET /file HTTP/1.1\r\nHost: x\r\n\r\n", "", mid},
      {"long answer", "GET /big HTTP/1.1\r\nHost: x\r\n\r\n", "", big},
      {"handler that takes long", "GET /long HTTP/1.1\r\nHost: x\r\n\r\n", "",
       "long\r\n"},
      {"body still coming",
       "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10),
       body.substr(10), "POST /upload\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client blocked(port_, "127.0.0.1", 4096);
    blocked.Send(c.request);
    if (c.answer == "long\r\n") {
      std::unique_lock<std::mutex> lock(hold_mutex);
      ASSERT_TRUE(
          hold_changed.wait_for(lock, kClientTimeout, [&] { return held; }));
    } else {
      // Time for the server to fill the socket, or to wait for the body.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    Client fresh(port_);
    fresh.Send("GET /fresh HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto asked = Clock::now();
    EXPECT_EQ(fresh.Read().body, "GET /fresh\r\n");
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(2));
    {
      std::lock_guard<std::mutex> lock(hold_mutex);
      released = true;
    }
    hold_changed.notify_all();
    blocked.Send(c.rest);
    const Reply reply = blocked.Read();
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body == c.answer)
        << reply.body.size() << " bytes of " << c.answer.size();
    blocked.Send("GET /after HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(blocked.Read().body, "GET /after\r\n");
  }
}

// The request after a keep-alive answer may come at once (the worker that
// answered takes it), in pieces, late, or broken (the loop takes it then);
// each way it gets the same answer.
TEST_F(ServerTest, TheNextRequestIsAnsweredHoweverItArrivesAfterAnAnswer) {
  Start();
  const std::string next = "POST /next HTTP/1.1\r\nHost: x\r\n";
  const auto pause = std::chrono::milliseconds(50);
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // sent with a pause between them
    int status;
    const char* body;
  } cases[] = {
      {"whole at once",
       {next + "Content-Length: 2\r\n\r\nok"},
       200,
       "POST /next\r\n"},
      {"header in two pieces",
       {next, "Content-Length: 2\r\n\r\nok"},
       200,
       "POST /next\r\n"},
      {"late",
       {"", next + "Content-Length: 2\r\n\r\nok"},
       200,
       "POST /next\r\n"},
      {"body after the header",
       {next + "Content-Length: 2\r\n\r\n", "ok"},
       200,
       "POST /next\r\n"},
      {"broken at once", {"GET/ HTTP/1.1\r\n\r\n"}, 400, nullptr},
  };
  for (const Case& c : cases) {
    Client client(port_);
    client.Send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.Read().body, "GET /first\r\n") << c.name;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(pause);
      if (!c.pieces[i].empty()) client.Send(c.pieces[i]);
    }
    Reply reply = client.Read();
    EXPECT_EQ(reply.status, c.status) << c.name;
    if (c.body != nullptr) {
      EXPECT_EQ(reply.body, c.body) << c.name;
      client.Send("GET /third HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(client.Read().body, "GET /third\r\n") << c.name;
    } else {
      EXPECT_TRUE(client.ClosedWithin(std::chrono::seconds(5))) << c.name;
    }
  }
}

// A connection that keeps a worker busy with request after request (here
// pipelined, so that the next one is always in) still lets another of its
// address in at the limit of one at a time. Each request takes a moment
// on a worker: short ones the event loop serves itself, one at a time,
// and all of them could be done before the other client is even there.
TEST_F(ServerTest, ABusyConnectionDoesNotHoldItsAddressesSlotForever) {
  Limits limits;
  limits.max_requests_per_address = 1;
  constexpr int kRequests = 1000;
  std::atomic<int> served{0};
  std::atomic<int> served_before_other{-1};
  Start(
      [&](Server&) {
        AddRoute("/busy", [&](Request& request, Response& response) {
          request.LongWorkBegins();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          ++served;
          response.AddLine("busy");
        });
        AddRoute("/other", [&](Request&, Response& response) {
          served_before_other = served.load();
          response.AddLine("other");
        });
      },
      limits);
  Client busy(port_);
  std::string requests;
  for (int i = 0; i < kRequests; ++i) {
    requests += "GET /busy HTTP/1.1\r\nHost: x\r\n\r\n";
  }
  busy.Send(requests);
  EXPECT_EQ(busy.Read().body, "busy\r\n");
  Client other(port_);
  other.Send("GET /other HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(other.Read().body, "other\r\n");
  for (int i = 1; i < kRequests; ++i) ASSERT_EQ(busy.Read().body, "busy\r\n");
  EXPECT_EQ(served.load(), kRequests);
  EXPECT_GE(served_before_other.load(), 1);
  EXPECT_LT(served_before_other.load(), kRequests / 2);
}

// A number of the calling thread's own that no other thread ever gets (a
// std::thread::id may be taken over by a later thread).
int ThreadSerial() {
  static std::atomic<int> last{0};
  thread_local const int serial = ++last;
  return serial;
}

// Loops that have held many connections, and then none for a while, are
// made afresh under new threads (what the old ones kept goes), the one that
// accepts too; they serve on as before, again and again, and the server
// still stops.
TEST_F(ServerTest, EmptiedLoopsStartAfreshAndServeOn) {
#if defined(BOOST_ASIO_HAS_IOCP)
  GTEST_SKIP() << "a completion port keeps nothing per socket to free";
#endif
  Limits limits;
  limits.event_lanes = 2;
  limits.empty_loop_rebuild_time = std::chrono::milliseconds(300);
  std::mutex serials_mutex;
  std::set<int> serials;  // of the threads that ran the handler
  Start(
      [&](Server&) {
        AddRoute("/who", [&](Request&, Response& response) {
          std::lock_guard<std::mutex> lock(serials_mutex);
          serials.insert(ThreadSerial());
          response.AddLine("who");
        });
      },
      limits);
  // Answers on connections open at once: they fill both loops.
  auto serve_some = [&] {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 16; ++i) {
      clients.push_back(std::make_unique<Client>(port_));
      clients.back()->Send("GET /who HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    for (auto& client : clients) EXPECT_EQ(client->Read().body, "who\r\n");
    std::lock_guard<std::mutex> lock(serials_mutex);
    return std::exchange(serials, {});
  };
  const tcp::endpoint server(net::ip::make_address_v4("127.0.0.1"), port_);
  Client{port_}.Close();  // the server listens
  std::set<int> before;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::set<int> now;
    {
      // Enough idle connections for each loop to keep much for them.
      net::io_context io;
      std::vector<tcp::socket> idle;
      for (int i = 0; i < 1200; ++i) idle.emplace_back(io).connect(server);
      now = serve_some();
    }
    ASSERT_FALSE(now.empty());
    for (int serial : now) {
      EXPECT_EQ(before.count(serial), 0u)
          << "an answer came from a thread that served before the loops "
             "emptied";
    }
    before = now;
    if (round < 2) std::this_thread::sleep_for(std::chrono::seconds(3));
  }
}

TEST_F(ServerTest, RunReturnsWhenThePortIsTaken) {
  Start();
  Client first(port_);  // connected: the first server listens
  Server second;
  second.SetPort(port_);
  second.SetHandler(
      [](Request&, Response& response) { response.AddLine("second"); });
  std::mutex mutex;
  std::condition_variable changed;
  bool returned = false;
  std::thread run([&] {
    second.Run();
    std::lock_guard<std::mutex> lock(mutex);
    returned = true;
    changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, kClientTimeout, [&] { return returned; });
    EXPECT_TRUE(returned) << "Run went on on a port already taken";
  }
  second.Stop();  // ends a Run that wrongly serves, or does nothing
  run.join();
  // The port stays the first server's, for its connection and new ones.
  Client fresh(port_);
  for (Client* client : {&first, &fresh}) {
    client->Send("GET /mine HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client->Read().body, "GET /mine\r\n");
  }
}

}  // namespace
}  // namespace ferrova::http
