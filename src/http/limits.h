// Every limit the HTTP server enforces, in one place. Tests shorten the
// times through Limits; the program uses the defaults.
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
// A request header must be complete this long after its first byte, however
// its bytes trickle in.
inline constexpr std::chrono::milliseconds kHeaderTimeout{30'000};
// A connection with no request begun closes after this long (also between
// keep-alive requests).
inline constexpr std::chrono::milliseconds kKeepAliveTimeout{30'000};
// A request body, and a response being sent, must move at least
// kMinTransferBytes per kTransferPeriod, averaged over kTransferWindow.
inline constexpr std::uint64_t kMinTransferBytes = 1024;
inline constexpr std::chrono::milliseconds kTransferPeriod{10'000};
inline constexpr std::chrono::milliseconds kTransferWindow{60'000};
// Connections open at once. At the limit (or when the system has no
// descriptor left) the connection idle longest is closed to make room.
inline constexpr int kMaxConnections = 20'000;
// Requests of one client address in the workers at once; its further
// complete requests wait in the event loop.
inline constexpr int kMaxRequestsPerAddress = 256;
// A worker thread that has had no request for this long ends.
inline constexpr std::chrono::milliseconds kWorkerIdleTime{60'000};
// Beyond this many worker threads, one ends after the shorter idle time: a
// burst's threads, their stacks and heaps go soon after it.
inline constexpr int kKeptWorkers = 8;
inline constexpr std::chrono::milliseconds kSpareWorkerIdleTime{10'000};
// Bytes of pages (listings, search results) being built or sent at once,
// process-wide; a page that would pass it waits for earlier ones.
inline constexpr std::uint64_t kMaxPageBytes = 256ull * 1024 * 1024;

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

// Event loops that hold the connections: 0 means one per processor.
inline constexpr int kEventLanes = 0;
// An event loop that has held many connections at once, and none for this
// long, is made afresh: what the old one kept for each of them goes with it.
// The one that accepts waits until no loop holds any.
inline constexpr std::chrono::milliseconds kEmptyLoopRebuildTime{5'000};

struct Limits {
  std::size_t max_header_bytes = kMaxHeaderBytes;
  std::uint64_t max_form_bytes = kMaxFormBytes;
  std::chrono::milliseconds header_timeout = kHeaderTimeout;
  std::chrono::milliseconds keep_alive_timeout = kKeepAliveTimeout;
  std::uint64_t min_transfer_bytes = kMinTransferBytes;
  std::chrono::milliseconds transfer_period = kTransferPeriod;
  std::chrono::milliseconds transfer_window = kTransferWindow;
  int max_connections = kMaxConnections;
  int max_requests_per_address = kMaxRequestsPerAddress;
  std::chrono::milliseconds worker_idle_time = kWorkerIdleTime;
  int kept_workers = kKeptWorkers;
  std::chrono::milliseconds spare_worker_idle_time = kSpareWorkerIdleTime;
  std::uint64_t max_page_bytes = kMaxPageBytes;
  int event_lanes = kEventLanes;
  std::chrono::milliseconds empty_loop_rebuild_time = kEmptyLoopRebuildTime;
};

}  // namespace ferrova::http

#endif  // FERROVA_HTTP_LIMITS_H_
