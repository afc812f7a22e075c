#include "update/fetch_text.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <string_view>

#include "update/version.h"

namespace ferrova::update {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

constexpr std::chrono::milliseconds kConnectTimeout{3000};

struct HttpUrl {
  std::string host;
  std::string port = "80";
  std::string target = "/";
  std::string host_field;  // host, with ":port" when the port was given
};

// Only what the update check needs: plain http, a host name or IPv4
// address, an optional port, and a path.
std::optional<HttpUrl> ParseHttpUrl(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  url.remove_prefix(kScheme.size());
  const std::size_t slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  HttpUrl parsed;
  if (slash != std::string_view::npos) parsed.target = url.substr(slash);
  parsed.host_field = authority;
  const std::size_t colon = authority.find(':');
  if (colon != std::string_view::npos) {
    parsed.port = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
    if (parsed.port.empty() ||
        parsed.port.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
  }
  if (authority.empty()) return std::nullopt;
  parsed.host = authority;
  return parsed;
}

std::string Failure(std::string_view message) {
  return "Error: " + std::string(message);
}

}  // namespace

std::string FetchText(const std::string& url) {
  const std::optional<HttpUrl> parsed = ParseHttpUrl(url);
  if (!parsed) return Failure("not an http URL: " + url);
  try {
    boost::asio::io_context io;
    tcp::resolver resolver(io);
    const tcp::resolver::results_type endpoints =
        resolver.resolve(parsed->host, parsed->port);

    // Only the connect is timed; the synchronous calls below are not.
    beast::tcp_stream stream(io);
    beast::error_code ec;
    stream.expires_after(kConnectTimeout);
    stream.async_connect(
        endpoints,
        [&ec](beast::error_code result, const tcp::endpoint&) { ec = result; });
    io.run();
    if (ec) return Failure(ec.message());
    stream.expires_never();

    http::request<http::empty_body> request(http::verb::get, parsed->target,
                                            11);
    request.set(http::field::host, parsed->host_field);
    request.set(http::field::user_agent,
                "Ferrova/" + std::string(kVersionStamp));
    http::write(stream, request);

    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);

    if (response.result() != http::status::ok) {
      return Failure("HTTP status " + std::to_string(response.result_int()) +
                     " " + std::string(response.reason()));
    }
    return std::move(response.body());
  } catch (const std::exception& e) {
    return Failure(e.what());
  }
}

}  // namespace ferrova::update
