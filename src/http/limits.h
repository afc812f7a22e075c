// Every limit the HTTP server enforces, in one place. Tests shorten the
// timeouts through Limits; the program uses the defaults.
#ifndef FERROVA_HTTP_LIMITS_H_
#define FERROVA_HTTP_LIMITS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace ferrova::http {

// A request header (request line and fields) larger than this gets 431.
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// A URL-encoded form body larger than this gets 413.
inline constexpr std::uint64_t kMaxFormBytes = 1024 * 1024;
// Quiet time allowed while a request header is due (also between keep-alive
// requests).
inline constexpr std::chrono::milliseconds kHeaderTimeout{30'000};
// Quiet time allowed while a body arrives or a response leaves.
inline constexpr std::chrono::milliseconds kBodyTimeout{60'000};
// Connections served at once; further ones wait in the listen backlog.
inline constexpr int kMaxConnections = 1000;
// A worker thread that has had no request for this long ends.
inline constexpr std::chrono::milliseconds kWorkerIdleTime{60'000};

// One part header block of a multipart body; more is a malformed body.
inline constexpr std::size_t kMaxPartHeaderBytes = 16 * 1024;
// Longest multipart boundary accepted (RFC 2046 allows 70).
inline constexpr std::size_t kMaxBoundaryLength = 200;
// Body bytes read per step while streaming a request body.
inline constexpr std::size_t kBodyChunkBytes = 64 * 1024;
// After answering without reading a body, unread bytes are drained for at
// most this long and this much, so the close does not reset the answer away.
inline constexpr std::chrono::milliseconds kLingerTime{2'000};
inline constexpr std::uint64_t kLingerBytes = 4 * 1024 * 1024;

struct Limits {
  std::size_t max_header_bytes = kMaxHeaderBytes;
  std::uint64_t max_form_bytes = kMaxFormBytes;
  std::chrono::milliseconds header_timeout = kHeaderTimeout;
  std::chrono::milliseconds body_timeout = kBodyTimeout;
  int max_connections = kMaxConnections;
  std::chrono::milliseconds worker_idle_time = kWorkerIdleTime;
};

}  // namespace ferrova::http

#endif  // FERROVA_HTTP_LIMITS_H_
