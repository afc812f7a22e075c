/*
 * Runs FetchText against local sockets and checks that it returns the body of a 200 answer and an
 * "Error: " text in the failure cases. CannedServer works on its own thread: it reads a request up
 * to the blank line, records it, sends the fixed reply and closes. The tests then look at the
 * answer and, where it matters, at the connection count and the recorded requests. The last tests
 * do without it and use a closed port, unusable URLs and a full accept queue.
 */
#include "update/fetch_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ferrova::update {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

// The size check asks for a reason behind the seven bytes of "Error: "; the bare prefix does not
// count.
bool IsFailure(const std::string& answer) {
  return answer.rfind("Error: ", 0) == 0 && answer.size() > 7;
}

// Answers every connection on 127.0.0.1 with the same raw bytes, then
// closes it. Runs at most 10 seconds.
class CannedServer {
 public:
  // Port 0 lets the system pick a free port, which Port() reads back. The acceptor already listens
  // when the constructor returns, so a client may connect before the thread gets to run.
  explicit CannedServer(std::string reply)
      : reply_(std::move(reply)),
        acceptor_(io_, {net::ip::make_address_v4("127.0.0.1"), 0}) {
    // Queued before the thread starts, because run_for returns at once when the context has no
    // work.
    Accept();
    thread_ = std::thread([this] { io_.run_for(std::chrono::seconds(10)); });
  }
  ~CannedServer() {
    // Makes run_for return although an accept is still pending. The join must follow before the
    // members that the handlers use are destroyed.
    io_.stop();
    thread_.join();
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
  }
  unsigned short Port() const { return acceptor_.local_endpoint().port(); }
  int connections() const { return connections_; }
  // Returns a copy made under the lock, since the server thread may still be adding requests.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  // Socket and read buffer of one connection. The handlers capture a shared pointer to it, which
  // keeps both alive until the last handler is gone.
  struct Session {
    explicit Session(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    net::streambuf head;
  };

  void Accept() {
    acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
      // A failed accept ends the chain, as no further one is queued.
      if (ec) return;
      ++connections_;
      auto session = std::make_shared<Session>(std::move(socket));
      net::async_read_until(
          session->socket, session->head, "\r\n\r\n",
          [this, session](error_code ec, std::size_t) {
            if (ec) return;
            {
              // Recorded before the reply is sent, so a client that has its answer finds its
              // request in the list.
              std::lock_guard<std::mutex> lock(mutex_);
              requests_.emplace_back(net::buffers_begin(session->head.data()),
                                     net::buffers_end(session->head.data()));
            }
            // The buffer only refers to reply_, which therefore has to outlive the write; the
            // session is captured for the same reason.
            net::async_write(session->socket, net::buffer(reply_),
                             [session](error_code, std::size_t) {
                               error_code ignored;
                               session->socket.shutdown(
                                   tcp::socket::shutdown_both, ignored);
                               session->socket.close(ignored);
                             });
          });
      // Queues the next accept without waiting for this session to finish.
      Accept();
    });
  }

  const std::string reply_;
  // Declared before acceptor_, which is built on it and must be destroyed first.
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

TEST(FetchTextTest, OnlyStatus200GivesTheBody) {
  struct Case {
    const char* what;
    std::string reply;
    bool failure;
    std::string body;  // when not a failure
  } cases[] = {
      {"stamp", "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n20230001", false,
       "20230001"},
      {"body kept byte for byte",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n20230001\r\n", false,
       "20230001\r\n"},
      {"empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, ""},
      {"body until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc",
       false, "abc"},
      {"chunked body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "4\r\n2023\r\n4\r\n0002\r\n0\r\n\r\n",
       false, "20230002"},
      {"not found",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 8\r\n\r\n20230001", true},
      {"server error", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n", true},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", true},
      {"broken transfer", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n2023",
       true},
      {"not HTTP", "hello\r\n\r\n", true},
      {"closed without a reply", "", true},
  };
  for (const Case& c : cases) {
    // The reply is fixed at construction, so each row gets a server of its own.
    CannedServer server(c.reply);
    const std::string answer = FetchText(server.Url("/ferrovaversion.txt"));
    if (c.failure) {
      EXPECT_TRUE(IsFailure(answer)) << c.what << ": " << answer;
    } else {
      EXPECT_EQ(answer, c.body) << c.what;
    }
  }
}

TEST(FetchTextTest, SendsOneHttp11Get) {
  CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  ASSERT_EQ(FetchText(server.Url("/ferrovaversion.txt")), "ok");
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET /ferrovaversion.txt HTTP/1.1\r\n", 0), 0u)
      << requests[0];
  EXPECT_NE(requests[0].find("\r\nHost: 127.0.0.1:" +
                             std::to_string(server.Port()) + "\r\n"),
            std::string::npos)
      << requests[0];
}

TEST(FetchTextTest, RedirectsAreFailuresAndNotFollowed) {
  // Would answer with a valid body, so a followed redirect would show as a success and in the
  // connection count.
  CannedServer target("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n20230001");
  for (const char* status :
       {"301 Moved Permanently", "302 Found", "307 Temporary Redirect"}) {
    CannedServer redirect(std::string("HTTP/1.1 ") + status +
                          "\r\nLocation: " + target.Url("/ferrovaversion.txt") +
                          "\r\nContent-Length: 0\r\n\r\n");
    const std::string answer = FetchText(redirect.Url("/ferrovaversion.txt"));
    EXPECT_TRUE(IsFailure(answer)) << status << ": " << answer;
    EXPECT_EQ(redirect.connections(), 1) << status;
  }
  EXPECT_EQ(target.connections(), 0);
}

TEST(FetchTextTest, ClosedPortIsAFailure) {
  unsigned short port = 0;
  {
    // Leaving the block closes the acceptor, so the port is a real one that has just lost its
    // listener.
    net::io_context io;
    tcp::acceptor acceptor(io, {net::ip::make_address_v4("127.0.0.1"), 0});
    port = acceptor.local_endpoint().port();
  }
  const std::string answer =
      FetchText("http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_TRUE(IsFailure(answer)) << answer;
}

TEST(FetchTextTest, UnusableUrlsAreFailures) {
  // Covers a missing or different scheme, an empty host, and a port that is empty or not all
  // digits.
  for (const char* url :
       {"", "ftp://127.0.0.1/", "127.0.0.1/ferrovaversion.txt", "http://",
        "http://:80/", "http://127.0.0.1:/", "http://127.0.0.1:8x/"}) {
    const std::string answer = FetchText(url);
    EXPECT_TRUE(IsFailure(answer)) << '"' << url << "\": " << answer;
  }
}

// A listening socket whose accept queue is full drops further connection
// requests, so the connect hangs until the client gives up.
TEST(FetchTextTest, ConnectGivesUpAfterThreeSeconds) {
  net::io_context io;
  tcp::acceptor acceptor(io);
  const tcp::endpoint loopback(net::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(loopback.protocol());
  acceptor.bind(loopback);
  // A backlog of 0 asks for the shortest queue. The filler connection then occupies it, as nothing
  // here accepts.
  acceptor.listen(0);
  tcp::socket filler(io);
  filler.connect(acceptor.local_endpoint());

  const auto start = std::chrono::steady_clock::now();
  const std::string answer = FetchText(
      "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) +
      "/ferrovaversion.txt");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(IsFailure(answer)) << answer;
  // The lower bound shows that the connect really hung and was not refused at once; the upper one
  // leaves 1.5 seconds for a slow machine.
  EXPECT_GE(elapsed, std::chrono::milliseconds(2900));
  EXPECT_LT(elapsed, std::chrono::milliseconds(4500));
}

}  // namespace
}  // namespace ferrova::update
