// The server proper. Beast and Asio appear only in implementation files,
// never in a header that the rest of the program includes.
//
// Connections waiting for a request header live in event loops (lanes, up
// to one per processor, a few connections to each before the next lane
// takes any): a socket, a small buffer and a parser each, no thread.
// Once a header is complete, the thread leading the lane serves the request
// itself as long as it cannot block; a request that may (a body to read, a
// long page, a socket that is full) makes another thread lead the lane and
// goes on as a worker with blocking calls, then hands the connection back
// to its lane.
#include "http/server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>  // before Asio: Boost 1.74 misses it in C++20
#include <vector>

#include "http/address_queue.h"
#include "http/multipart_parser.h"
#include "http/page_budget.h"
#include "http/request_fields.h"
#include "http/transfer_pace.h"
#include "http/upload_stager.h"
#include "http/worker_pool.h"
#include "platform/console.h"
#include "platform/memory.h"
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
using Parser = bhttp::request_parser<bhttp::buffer_body>;

// Bytes read at a time while a header comes in.
constexpr std::size_t kHeaderReadBytes = 2048;
// A buffer kept between requests is at most this large.
constexpr std::size_t kIdleBufferBytes = 4096;
// A body at least this long (or of unknown length) is read with the socket
// out of the event loop. One of known length is read in pieces of up to
// kLongBodyChunkBytes while at most kLargeBodyBuffers bodies are read so at
// once, else of up to kBodyChunkBytes: many parallel uploads keep the disk
// busy anyway, and take little memory so.
constexpr std::uint64_t kLongBodyBytes = 1024 * 1024;
constexpr std::size_t kLongBodyChunkBytes = 1024 * 1024;
constexpr int kLargeBodyBuffers = 4;
// Connections the loop wants to be able to hold at once; a lower descriptor
// limit is reported on the console.
constexpr std::uint64_t kWantedConnections = 10'000;
// Descriptors kept free of connections: the listening socket, log and
// console files, and the files the workers open.
constexpr std::uint64_t kReservedDescriptors = 64;
// Connections closed, and the time since the last time, before the loop
// hands free heap memory back to the system.
constexpr std::size_t kClosedBeforeTrim = 256;
constexpr std::chrono::seconds kTrimInterval{5};
// A page at least this large gives its memory back to the system once sent.
constexpr std::size_t kLargePageBytes = 1024 * 1024;
// After a keep-alive answer the worker waits this long for the client's
// next request before the connection goes back to the loop, and serves at
// most this many requests in a row before it lets others of the address in.
constexpr int kStayForNextRequestMs = 2;
constexpr int kRequestsPerStay = 64;
// Asio's reactor keeps each socket's state (about 200 bytes) for reuse and
// frees none before the loop ends. Made one at a time at accept, these pin
// every heap page that the connections of a burst shared with them, so the
// loop makes them this many at once ahead of need, side by side.
constexpr std::size_t kReactorStatesAhead = 256;
// So a lane whose reactor has kept more than this many states gets a fresh
// loop once it has held no connection for a while (Limits; the first lane,
// which accepts, once no lane holds any): ending the old loop frees them.
// Fewer are not worth the few system calls. Freed memory goes back to the
// system this long after.
constexpr std::size_t kStatesWorthRebuild = 2 * kReactorStatesAhead;
constexpr std::chrono::seconds kTrimAfterRebuild{1};

class Turn;
// Before a request served on a lane's thread waits for its socket: it
// leaves the lane (see Turn).
void LeaveLane(Turn* turn);

// How long a blocking read or write on a worker may wait: a fixed time
// (while draining), or as long as the transfer keeps its pace.
class Waits : public platform::SendWatch {
 public:
  explicit Waits(const Limits& limits)
      : pace_(limits.min_transfer_bytes, limits.transfer_period,
              limits.transfer_window) {}

  // A new transfer (a body, or a response) starts now.
  void StartPaced() {
    paced_ = true;
    pace_.Start(Clock::now());
  }
  void SetFixed(std::chrono::milliseconds timeout) {
    paced_ = false;
    fixed_ms_ = static_cast<int>(std::max<std::int64_t>(0, timeout.count()));
  }

  void Sent(std::uint64_t bytes) override {
    if (paced_) pace_.Moved(bytes, Clock::now());
  }
  int NextWait() override {
    LeaveLane(turn_);
    if (!paced_) return fixed_ms_;
    if (pace_.TooSlow(Clock::now())) return -1;
    return static_cast<int>(pace_.CheckInterval().count());
  }
  bool paced() const { return paced_; }
  void set_turn(Turn* turn) { turn_ = turn; }

  // A write to the client is about to start, or the last one has ended.
  void Writing() { last_write_ = Clock::now(); }
  Clock::time_point last_write() const { return last_write_; }

 private:
  Turn* turn_ = nullptr;
  TransferPace pace_;
  Clock::time_point last_write_;
  bool paced_ = false;
  int fixed_ms_ = 0;
};

// Lanes at most, whatever the processor count.
constexpr std::size_t kMostLanes = 64;
// A new connection goes to the first lane holding fewer than this many. A
// thread with only one or two busy connections sleeps and wakes again for
// nearly every request, which costs more than the request itself; one with
// a few more finds the next request waiting.
constexpr std::size_t kConnectionsPerLane = 8;
// An answer at most this long is sent on a lane's thread (when it fits
// into the socket); a longer one, however fast its reader, on a worker.
constexpr std::uint64_t kLaneAnswerBytes = 256 * 1024;

// A socket in non-blocking mode whose reads and writes give up with
// timed_out when `waits` says so. Serves as Beast's SyncReadStream and
// Asio's SyncWriteStream.
class TimedStream {
 public:
  TimedStream(tcp::socket& socket, Waits& waits)
      : socket_(socket), waits_(waits) {}

  platform::NativeHandle handle() {
    if (away_handle_ != platform::kInvalidHandle) return away_handle_;
    return static_cast<platform::NativeHandle>(socket_.native_handle());
  }

  // Takes the socket out of the event loop's poll set while a long body
  // streams in: there, every segment that arrives would wake the loop for
  // a connection it does not serve. Reads go on; nothing else may use the
  // socket until BackToLoop. A completion port wakes only for calls made
  // through it, so there the socket stays where it is.
  void LeaveLoop() {
#if !defined(BOOST_ASIO_HAS_IOCP)
    beast::error_code ec;
    protocol_ = socket_.local_endpoint(ec).protocol();
    if (ec) return;
    const tcp::socket::native_handle_type handle = socket_.release(ec);
    if (!ec) away_handle_ = static_cast<platform::NativeHandle>(handle);
#endif
  }
  // The socket in the loop's set again; closed when that fails.
  void BackToLoop() {
    if (away_handle_ == platform::kInvalidHandle) return;
    const platform::NativeHandle handle = away_handle_;
    away_handle_ = platform::kInvalidHandle;
    beast::error_code ec;
    socket_.assign(protocol_,
                   static_cast<tcp::socket::native_handle_type>(handle), ec);
    if (ec) {
      platform::CloseSocket(handle);
      return;
    }
    socket_.non_blocking(true, ec);
    if (ec) socket_.close(ec);
  }

  // Only the first buffer of `buffers` is filled; a read may always
  // return less than asked.
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    const net::mutable_buffer into = *net::buffer_sequence_begin(buffers);
    // A read that did not fill its buffer drained the socket: the next one
    // would only fail with would_block, so wait first and save that call.
    if (drained_ && !Await(platform::SocketWait::kReadable, ec)) return 0;
    return Retrying(platform::SocketWait::kReadable, ec, [&] {
      std::error_code error;
      const std::size_t n = platform::ReceiveSome(
          handle(), static_cast<char*>(into.data()), into.size(), error);
      if (error == std::errc::operation_would_block) {
        ec = net::error::would_block;
      } else if (error) {
        ec.assign(error.value(), boost::system::system_category());
      } else if (n == 0 && into.size() > 0) {
        ec = net::error::eof;
      } else {
        ec = {};
      }
      drained_ = n < into.size();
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
    return Retrying(platform::SocketWait::kWritable, ec, [&] {
      waits_.Writing();
      return socket_.write_some(buffers, ec);
    });
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    return Throwing(
        [&](beast::error_code& ec) { return write_some(buffers, ec); });
  }

 private:
  // False, with timed_out in `ec`, when the socket did not become ready in
  // time or the transfer fell below its pace.
  bool Await(platform::SocketWait wait, beast::error_code& ec) {
    for (;;) {
      const int wait_ms = waits_.NextWait();
      if (wait_ms < 0) break;
      if (platform::WaitForSocket(handle(), wait, wait_ms)) return true;
      if (!waits_.paced()) break;
    }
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
        if (!ec) waits_.Sent(n);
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
  Waits& waits_;
  bool drained_ = false;
  // The socket's handle while it is out of the loop.
  platform::NativeHandle away_handle_ = platform::kInvalidHandle;
  tcp protocol_ = tcp::v4();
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

// True when the transfer codings of `message` are exactly one "chunked".
template <class Message>
bool IsChunkedOnly(const Message& message) {
  int chunked = 0;
  for (const auto& field : message) {
    if (field.name() != bhttp::field::transfer_encoding) continue;
    std::string_view rest = Sv(field.value());
    while (!rest.empty()) {
      std::size_t comma = rest.find(',');
      std::string_view coding = text::TrimBlanks(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view()
                                             : rest.substr(comma + 1);
      if (coding.empty()) continue;
      if (!text::EqualsIgnoreCase(coding, "chunked")) return false;
      ++chunked;
    }
  }
  return chunked == 1;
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

// One of a limited number of places, held while it lives if one was free.
class Slot {
 public:
  Slot(std::atomic<int>& taken, int most)
      : taken_(taken), mine_(taken.fetch_add(1) < most) {
    if (!mine_) taken_.fetch_sub(1);
  }
  ~Slot() {
    if (mine_) taken_.fetch_sub(1);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  bool taken() const { return mine_; }

 private:
  std::atomic<int>& taken_;
  const bool mine_;
};

struct Lane;

// Counts among a lane's connections from before the first member of its
// owner is made until after the last is gone: a lane's loop may be ended
// only once no socket of it is left, on whatever thread it went.
class Counted {
 public:
  explicit Counted(std::atomic<std::size_t>& count) : count_(count) {
    count_.fetch_add(1);
  }
  ~Counted() { count_.fetch_sub(1); }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 private:
  std::atomic<std::size_t>& count_;
};

// One connection. While it waits for a header only its lane touches it;
// while its request is served, only the thread that serves it.
struct Conn {
  Conn(tcp::socket s, Lane* lane);

  enum class State { kWaiting, kQueued, kWorking, kLingering, kClosed };

  // First, so that it goes last.
  Counted counted;
  tcp::socket socket;
  // The lane it was accepted into, for good: its socket belongs to that
  // lane's event loop.
  Lane* const lane;
  beast::flat_buffer buffer;
  std::optional<Parser> parser;
  std::string client_address;
  // A header the loop could not take: the worker answers this and closes.
  int error_status = 0;
  // When the last write of the worker's last answer started (a file's: its
  // end): the connection is idle from then on.
  Clock::time_point answered;
  // The answer was the last one and its sending side is shut: the lane
  // reads on until the client closes (see StartLingering).
  bool linger = false;

  // The lane's own.
  State state = State::kWaiting;
  Clock::time_point idle_since;
  std::optional<Clock::time_point> first_byte;
  std::list<std::shared_ptr<Conn>>::iterator waiting_position;
  Clock::time_point linger_until;
  std::uint64_t lingered_bytes = 0;
  std::list<std::shared_ptr<Conn>>::iterator lingering_position;
};

// An accept that failed for want of descriptors or memory.
bool IsOutOfResources(const beast::error_code& ec) {
  return ec == net::error::no_descriptors ||
         ec == boost::system::errc::too_many_files_open_in_system ||
         ec == net::error::no_buffer_space || ec == net::error::no_memory;
}

// How long after a client has been asked whether it still reads (see
// AskStillReading) its reset is looked for: it comes back within a round
// trip.
constexpr std::chrono::milliseconds kAskedPeerWait{50};

enum class Asked { kNo, kYes, kBroken };

// Asks a client whose sending side has ended, and whose request is whole,
// whether it still reads: with an interim "100 Continue", which an HTTP/1.1
// client takes before any answer whether it asked for one or not. kNo when
// it could not be asked (HTTP/1.0, a body still to come, a full socket);
// kBroken when the send failed, or only a part of it went so that no answer
// can follow cleanly.
Asked AskStillReading(Conn& conn) {
  if (conn.error_status != 0 || !conn.parser->is_done() ||
      conn.parser->get().version() < 11) {
    return Asked::kNo;
  }
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  beast::error_code ec;
  const std::size_t sent = conn.socket.write_some(
      net::buffer(kContinue.data(), kContinue.size()), ec);
  if (sent == kContinue.size()) return Asked::kYes;
  const bool full =
      ec == net::error::would_block || ec == net::error::try_again;
  return sent == 0 && full ? Asked::kNo : Asked::kBroken;
}

// A fresh parser for the connection's next request.
void ResetParser(Conn& conn, const Limits& limits) {
  conn.error_status = 0;
  conn.parser.emplace();
  conn.parser->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(
      limits.max_header_bytes, std::numeric_limits<std::uint32_t>::max())));
  conn.parser->body_limit(std::numeric_limits<std::uint64_t>::max());
}

enum class HeaderStep { kNeedMore, kComplete, kBroken };

// Parses what the buffer holds. A header that cannot be taken is complete
// too, with the status to answer in error_status.
HeaderStep ParseBufferedHeader(Conn& conn) {
  beast::error_code ec;
  const std::size_t used = conn.parser->put(conn.buffer.data(), ec);
  conn.buffer.consume(used);
  if (ec == bhttp::error::need_more) return HeaderStep::kNeedMore;
  if (ec) {
    if (ec == bhttp::error::header_limit) {
      conn.error_status = 431;
    } else if (IsParseError(ec)) {
      conn.error_status = 400;
    } else {
      return HeaderStep::kBroken;
    }
    return HeaderStep::kComplete;
  }
  return conn.parser->is_header_done() ? HeaderStep::kComplete
                                       : HeaderStep::kNeedMore;
}

class Loop;
class Turn;
// Serves the request whose header `conn` holds, on the lane's thread while
// `turn` says so (null: on a worker). True when the connection stays open
// for the next request.
bool ServeRequest(Loop& loop, Conn& conn, Turn* turn);
// Runs on a worker after a keep-alive answer: true when the next request's
// header came within kStayForNextRequestMs and is whole and sound, parsed
// into `conn` for ServeRequest. Anything else (no bytes yet, part of a
// header, a header the loop will refuse, a closed socket) stays as it is
// for the loop.
bool TakeNextRequest(const Limits& limits, Conn& conn);

// One event loop of several, with the connections accepted into it. One
// thread at a time leads it: it runs the loop and serves the requests it
// finds ready itself, as long as they cannot block. A request that may
// block makes another thread lead the lane and goes on as a worker.
// Everything below the loop is touched only by the leading thread.
struct Lane {
  Lane() { MakeLoop(); }

  // A fresh event loop, the old one (if any) gone with all it kept.
  void MakeLoop() {
    sweep_timer.reset();
    guard.reset();
    io.reset();
    io.emplace();
    guard.emplace(io->get_executor());
    sweep_timer.emplace(*io);
  }

  // Connections of this lane that still exist, anywhere (see Counted).
  // Before the loop: the connections its queued steps hold go with it.
  std::atomic<std::size_t> live{0};
  // Then the loop, so that it goes last of the rest: the sockets and timers
  // belong to it. Replaced only while nothing refers to it (RebuildLoop).
  std::optional<net::io_context> io;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> guard;
  // Raised whenever another thread takes over the lead.
  std::atomic<std::uint64_t> term{0};
  // Threads inside the loop's run: one leads, and one that has handed the
  // lead over may still be finishing its step there.
  std::atomic<int> running{0};
  // When the connection idle longest here went idle (as a count of Clock
  // ticks); the largest value while none waits. For eviction across lanes.
  std::atomic<Clock::rep> oldest_idle{std::numeric_limits<Clock::rep>::max()};

  std::optional<net::steady_timer> sweep_timer;
  // Connections waiting for a header, the one idle longest first.
  std::list<std::shared_ptr<Conn>> waiting;
  // Connections that wait for their client to close, the oldest first.
  std::list<std::shared_ptr<Conn>> lingering;
  std::array<char, kHeaderReadBytes> read_buffer;
  std::size_t closed_since_trim = 0;
  Clock::time_point last_trim;
  std::size_t open = 0;  // connections of this lane
  // The same, for the accepting lane to choose by: raised there at
  // accept, lowered here at close.
  std::atomic<std::size_t> held{0};
  // Sockets the lane's reactor has kept state for, at least (see above);
  // read by the first lane.
  std::atomic<std::size_t> reactor_states{0};
  // Set by the first lane's thread: the loop is to be rebuilt at the next
  // step (see RebuildLoop).
  bool rebuild_due = false;
  // When the heap next hands free memory back (after a rebuild: once the
  // thread that led the old loop has ended).
  std::optional<Clock::time_point> trim_at;
  // The first lane's own: no new connection goes to this lane until it has
  // a fresh loop; since when it has held no connection.
  bool retiring = false;
  std::optional<Clock::time_point> empty_since;

  std::mutex done_mutex;
  bool stopped = false;  // guarded by done_mutex

  // Its reactor keeps enough to be worth a fresh loop (see above).
  bool KeepsMuch() const {
    return reactor_states.load(std::memory_order_relaxed) > kStatesWorthRebuild;
  }

  void PublishOldest() {
    oldest_idle.store(
        waiting.empty()
            ? std::numeric_limits<Clock::rep>::max()
            : waiting.front()->idle_since.time_since_epoch().count(),
        std::memory_order_relaxed);
  }
};

Conn::Conn(tcp::socket s, Lane* lane)
    : counted(lane->live), socket(std::move(s)), lane(lane) {}

// The lanes and what their threads and the workers share; lives until the
// last worker is done with it.
class Loop : public std::enable_shared_from_this<Loop> {
 public:
  Loop(const Limits& limits, Handler handler, UploadFilter upload_filter,
       HeaderGate gate, std::string staging_folder)
      : limits(limits),
        handler(std::move(handler)),
        upload_filter(std::move(upload_filter)),
        gate(std::move(gate)),
        staging_folder(std::move(staging_folder)),
        workers(limits.worker_idle_time, limits.kept_workers,
                limits.spare_worker_idle_time),
        pages(limits.max_page_bytes, kLargePageBytes),
        lanes_(MakeLanes(limits)),
        acceptor(std::in_place, *lanes_.front()->io),
        accept_timer_(std::in_place, *lanes_.front()->io),
        per_address_(limits.max_requests_per_address) {}

  // Serves on the calling thread (and the lanes' own) until `stop` is set.
  void Serve(std::size_t capacity, const std::atomic<bool>* stop);

  // For a request served on a lane's thread: makes another thread lead
  // the lane. False when no thread could be had; the request then goes on
  // where it is.
  bool HandOver(Lane& lane);
  // For the workers: the server is shutting down. Thread-safe.
  bool Stopping() const { return stop_->load(); }

  const Limits limits;
  const Handler handler;
  const UploadFilter upload_filter;
  const HeaderGate gate;
  const std::string staging_folder;
  WorkerPool workers;
  PageBudget pages;
  // Bodies being read into a buffer of kLongBodyChunkBytes. Thread-safe.
  std::atomic<int> large_body_buffers{0};

 private:
  static std::vector<std::unique_ptr<Lane>> MakeLanes(const Limits& limits);
  std::vector<std::unique_ptr<Lane>> lanes_;

 public:
  // After the lanes, so that they go first. Made afresh with the first
  // lane's loop.
  std::optional<tcp::acceptor> acceptor;

 private:
  // Leads `lane` until the loop ends or another thread has taken over.
  void Lead(Lane& lane);
  // The accepting runs on the first lane.
  void StartAccept();
  Lane* ChooseLane() const;
  void LookAtBacklogSoon();
  void Accepted(tcp::socket socket, Lane* lane);
  void MakeReactorStatesAhead(Lane& lane);
  bool EvictIdleLongest();
  // The connection waits for its next request, idle since `since`.
  void StartWaiting(const std::shared_ptr<Conn>& conn, Clock::time_point since);
  // Once the socket has bytes (or has ended), `then` goes on with it, unless
  // the connection has left `state` meanwhile; a failed wait closes it.
  void AwaitReadable(const std::shared_ptr<Conn>& conn, Conn::State state,
                     void (Loop::*then)(const std::shared_ptr<Conn>&));
  // After the last answer: reads and drops what the client still sends
  // until it closes, for at most kLingerTime and kLingerBytes.
  void StartLingering(const std::shared_ptr<Conn>& conn);
  void ReadLingering(const std::shared_ptr<Conn>& conn);
  void ReadHeader(const std::shared_ptr<Conn>& conn);
  // True when the buffer held a whole header (or one that cannot be
  // taken) and the connection has left the waiting list.
  bool ParseHeader(const std::shared_ptr<Conn>& conn);
  void HeaderDone(const std::shared_ptr<Conn>& conn);
  void Dispatch(const std::shared_ptr<Conn>& conn);
  void DispatchSoon(const std::shared_ptr<Conn>& conn);
  // A request that waited for its address's turn: served unless its client
  // has left meanwhile, so that nobody's page is built for nothing.
  void DispatchAfterWait(const std::shared_ptr<Conn>& conn);
  // `asked`: the client has been asked whether it still reads.
  void ServeUnlessGone(const std::shared_ptr<Conn>& conn, bool asked);
  // For the workers: the connection's request has been served; `keep`
  // when it stays open for the next one. Thread-safe.
  void Done(const std::shared_ptr<Conn>& conn, bool keep);
  void AfterWork(const std::shared_ptr<Conn>& conn, bool keep);
  void Close(std::shared_ptr<Conn> conn);
  void Sweep(Lane& lane);
  // On the first lane: marks the other lanes that have stayed empty long
  // enough, and whose reactor has much to free, for a fresh loop.
  void RetireEmptyLanes(Clock::time_point now);
  // Whether `lane` has stayed `empty` (as the caller sees it) since the
  // first sweep that saw it so, for the rebuild time; the count starts
  // again once it is not.
  bool EmptyLongEnough(Lane& lane, bool empty, Clock::time_point now);
  // On the first lane: no connection anywhere, no lane being rebuilt and no
  // eviction on its way, so that no other thread posts to the first lane.
  bool Quiet() const;
  // On the lane's thread, between two steps of its loop. True when another
  // thread leads the lane from now on.
  bool RebuildLoop(Lane& lane);
  // The loose listening socket into the first lane's (new) loop, and the
  // accepting on; tried again at the next sweep when that fails.
  void TakeListener();
  void Shutdown(Lane& lane);

  std::size_t capacity_ = 0;
  const std::atomic<bool>* stop_ = nullptr;
  std::chrono::milliseconds sweep_interval_{1000};
  // The first lane's.
  std::optional<net::steady_timer> accept_timer_;
  bool accepting_ = false;
  // The listening socket between the first lane's old loop and its new
  // one, while the new one could not take it yet.
  std::optional<tcp::acceptor::native_handle_type> loose_listener_;
  tcp listener_protocol_ = tcp::v4();
  // The lane the pending accept puts its socket into (its loop must stay).
  Lane* accept_lane_ = nullptr;
  std::size_t lane_count_ = 1;  // lanes with a thread
  // Shared by the lanes.
  std::atomic<std::size_t> open_{0};
  // An idle connection is being closed to make room for an accept.
  std::atomic<bool> evicting_{false};
  std::mutex address_mutex_;
  AddressQueue<std::shared_ptr<Conn>> per_address_;  // under address_mutex_
  std::mutex ended_mutex_;
  std::condition_variable ended_changed_;
  std::size_t ended_ = 0;  // lanes shut down, under ended_mutex_
};

std::vector<std::unique_ptr<Lane>> Loop::MakeLanes(const Limits& limits) {
  std::size_t count = limits.event_lanes > 0
                          ? static_cast<std::size_t>(limits.event_lanes)
                          : std::thread::hardware_concurrency();
  count = std::clamp<std::size_t>(count, 1, kMostLanes);
  std::vector<std::unique_ptr<Lane>> lanes;
  for (std::size_t i = 0; i < count; ++i) {
    lanes.push_back(std::make_unique<Lane>());
  }
  return lanes;
}

void Loop::Serve(std::size_t capacity, const std::atomic<bool>* stop) {
  capacity_ = capacity;
  stop_ = stop;
  // A lane looks at its deadlines this often: a fraction of the shortest.
  sweep_interval_ =
      std::clamp(std::min(limits.header_timeout, limits.keep_alive_timeout) / 8,
                 std::chrono::milliseconds(10), std::chrono::milliseconds(200));
  // A lane whose thread cannot be started is left out.
  std::size_t started = 1;
  while (started < lanes_.size() &&
         workers.Run([self = shared_from_this(), lane = lanes_[started].get()] {
           self->Lead(*lane);
         })) {
    ++started;
  }
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    Lane* lane = lanes_[i].get();
    if (i >= started) {
      Shutdown(*lane);
      continue;
    }
    net::post(*lane->io, [this, lane] { Sweep(*lane); });
  }
  lane_count_ = started;
  net::post(*lanes_.front()->io, [this] { StartAccept(); });
  Lead(*lanes_.front());
  // This thread may have gone on as a worker; the lanes end by themselves.
  std::unique_lock<std::mutex> lock(ended_mutex_);
  ended_changed_.wait(lock, [&] { return ended_ == lanes_.size(); });
}

void Loop::Lead(Lane& lane) {
  for (;;) {
    const std::uint64_t term = lane.term.load(std::memory_order_relaxed);
    lane.running.fetch_add(1);
    const std::size_t ran = lane.io->run_one();
    lane.running.fetch_sub(1);
    if (ran == 0) return;  // stopped
    if (lane.term.load(std::memory_order_relaxed) != term) return;
    if (lane.rebuild_due && RebuildLoop(lane)) return;
  }
}

bool Loop::HandOver(Lane& lane) {
  lane.term.fetch_add(1, std::memory_order_relaxed);
  if (workers.Run([self = shared_from_this(), &lane] { self->Lead(lane); })) {
    return true;
  }
  lane.term.fetch_sub(1, std::memory_order_relaxed);
  return false;
}

void Loop::StartAccept() {
  if (accepting_) return;  // an accept, or a look at the backlog, is due
  accepting_ = true;
  if (open_.load() >= capacity_) {
    LookAtBacklogSoon();
    return;
  }
  // The socket joins its lane's loop from the start: on a completion port
  // it cannot move to another one later.
  Lane* lane = ChooseLane();
  accept_lane_ = lane;
  acceptor->async_accept(
      *lane->io, [this, lane](beast::error_code ec, tcp::socket socket) {
        accepting_ = false;
        accept_lane_ = nullptr;
        // One accepted already is served, even when the listener has just
        // been taken off for the loop's rebuild (which then waits).
        if (!ec) {
          Accepted(std::move(socket), lane);
          if (acceptor->is_open()) StartAccept();
          return;
        }
        if (ec == net::error::operation_aborted || !acceptor->is_open()) return;
        if (ec == net::error::connection_aborted) {
          StartAccept();  // that client gave up; the next one may be there
          return;
        }
        // Out of descriptors or memory: an idle connection makes room (the
        // accept goes on once it has gone). Any other failure: a moment
        // passes.
        if (IsOutOfResources(ec)) EvictIdleLongest();
        accepting_ = true;
        LookAtBacklogSoon();
      });
}

Lane* Loop::ChooseLane() const {
  // The first lane not yet full, else the one holding fewest.
  Lane* fewest = lanes_.front().get();
  std::size_t fewest_held = std::numeric_limits<std::size_t>::max();
  for (std::size_t i = 0; i < lane_count_; ++i) {
    Lane* lane = lanes_[i].get();
    if (lane->retiring) continue;
    const std::size_t held = lane->held.load(std::memory_order_relaxed);
    if (held < kConnectionsPerLane) return lane;
    if (held < fewest_held) {
      fewest_held = held;
      fewest = lane;
    }
  }
  return fewest;
}

void Loop::LookAtBacklogSoon() {
  accept_timer_->expires_after(std::chrono::milliseconds(50));
  accept_timer_->async_wait([this](beast::error_code ec) {
    accepting_ = false;
    if (!acceptor->is_open()) return;
    // Cut short when a connection has gone. At the limit, a connection
    // that is waiting to be accepted makes the one idle longest go; with
    // every connection busy in a worker it waits in the backlog.
    if (!ec && open_.load() >= capacity_ &&
        platform::WaitForSocket(
            static_cast<platform::NativeHandle>(acceptor->native_handle()),
            platform::SocketWait::kReadable, 0) &&
        EvictIdleLongest()) {
      accepting_ = true;
      LookAtBacklogSoon();
      return;
    }
    StartAccept();
  });
}

void Loop::Accepted(tcp::socket socket, Lane* lane) {
  beast::error_code ec;
  // The workers read and write with their own waits; the loop's reads are
  // tried first and waited for through the loop.
  socket.non_blocking(true, ec);
  if (ec) return;
  socket.set_option(tcp::no_delay(true), ec);
  auto conn = std::make_shared<Conn>(std::move(socket), lane);
  conn->client_address = ClientAddress(conn->socket);
  open_.fetch_add(1);
  lane->held.fetch_add(1, std::memory_order_relaxed);
  auto start = [this, conn] {
    Lane& lane = *conn->lane;
    ++lane.open;
    MakeReactorStatesAhead(lane);
    StartWaiting(conn, Clock::now());
  };
  if (lane == lanes_.front().get()) {
    start();
  } else {
    net::post(*lane->io, std::move(start));
  }
}

void Loop::MakeReactorStatesAhead(Lane& lane) {
#if !defined(BOOST_ASIO_HAS_IOCP)
  // Each lane's reactor keeps its own.
  if (lane.open < lane.reactor_states.load(std::memory_order_relaxed)) {
    return;
  }
  // Sockets opened all at once: one closed before the next opens would
  // only hand its state on. Within the connections' own descriptors, so
  // the workers' files never lack one.
  const std::size_t open = open_.load();
  const std::size_t count =
      std::min(kReactorStatesAhead, capacity_ > open ? capacity_ - open : 0);
  std::vector<tcp::socket> ahead;
  ahead.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    beast::error_code ec;
    tcp::socket socket(*lane.io);
    socket.open(tcp::v4(), ec);
    if (ec) break;
    ahead.push_back(std::move(socket));
  }
  lane.reactor_states.store(lane.open + ahead.size(),
                            std::memory_order_relaxed);
#else
  (void)lane;
#endif
}

bool Loop::EvictIdleLongest() {
  Lane* oldest = nullptr;
  Clock::rep oldest_idle = std::numeric_limits<Clock::rep>::max();
  for (std::size_t i = 0; i < lane_count_; ++i) {
    // One that is retiring holds nothing to evict; its loop may be going.
    if (lanes_[i]->retiring) continue;
    const Clock::rep idle =
        lanes_[i]->oldest_idle.load(std::memory_order_relaxed);
    if (idle < oldest_idle) {
      oldest_idle = idle;
      oldest = lanes_[i].get();
    }
  }
  if (oldest == nullptr) return false;
  evicting_.store(true);
  net::post(*oldest->io, [this, oldest] {
    if (!oldest->waiting.empty()) {
      Close(oldest->waiting.front());
    } else if (evicting_.load()) {
      // Nothing to close after all: the accept goes on. Cleared there, so
      // that the first lane's loop is not replaced while this is on its way.
      net::post(*lanes_.front()->io, [this] {
        if (evicting_.exchange(false)) accept_timer_->cancel();
      });
    }
  });
  return true;
}

void Loop::StartWaiting(const std::shared_ptr<Conn>& conn,
                        Clock::time_point since) {
  Lane& lane = *conn->lane;
  conn->state = Conn::State::kWaiting;
  conn->idle_since = since;
  conn->first_byte.reset();
  ResetParser(*conn, limits);
  // Workers hand connections back a little out of the order of their
  // answers: the list stays in the order of idleness.
  auto position = lane.waiting.end();
  while (position != lane.waiting.begin() &&
         (*std::prev(position))->idle_since > since) {
    --position;
  }
  conn->waiting_position = lane.waiting.insert(position, conn);
  if (conn->waiting_position == lane.waiting.begin()) lane.PublishOldest();
  // A pipelined request may be in already.
  if (conn->buffer.size() > 0) {
    conn->first_byte = Clock::now();
    if (ParseHeader(conn)) return;
  }
  // Waited for before any read: the client rarely has its next request out
  // by now, and a read that finds nothing costs a call. The wait reports
  // bytes that are in already at once.
  AwaitReadable(conn, Conn::State::kWaiting, &Loop::ReadHeader);
}

void Loop::AwaitReadable(const std::shared_ptr<Conn>& conn, Conn::State state,
                         void (Loop::*then)(const std::shared_ptr<Conn>&)) {
  conn->socket.async_wait(tcp::socket::wait_read,
                          [this, conn, state, then](beast::error_code ec) {
                            // Closed meanwhile, or gone on to another state.
                            if (conn->state != state) return;
                            if (ec) {
                              Close(conn);
                              return;
                            }
                            (this->*then)(conn);
                          });
}

void Loop::ReadHeader(const std::shared_ptr<Conn>& conn) {
  std::array<char, kHeaderReadBytes>& read_buffer = conn->lane->read_buffer;
  for (;;) {
    // Read through the lane's own buffer: a waiting connection keeps only
    // the bytes it has sent, not room for more.
    beast::error_code ec;
    const std::size_t n = conn->socket.read_some(net::buffer(read_buffer), ec);
    if (ec == net::error::would_block || ec == net::error::try_again) {
      AwaitReadable(conn, Conn::State::kWaiting, &Loop::ReadHeader);
      return;
    }
    if (ec) {
      Close(conn);  // closed, reset: nothing to answer
      return;
    }
    net::buffer_copy(conn->buffer.prepare(n), net::buffer(read_buffer, n));
    conn->buffer.commit(n);
    if (!conn->first_byte) conn->first_byte = Clock::now();
    if (ParseHeader(conn)) return;
  }
}

bool Loop::ParseHeader(const std::shared_ptr<Conn>& conn) {
  switch (ParseBufferedHeader(*conn)) {
    case HeaderStep::kNeedMore:
      return false;
    case HeaderStep::kBroken:
      Close(conn);
      return true;
    case HeaderStep::kComplete:
      HeaderDone(conn);
      return true;
  }
  return true;
}

void Loop::HeaderDone(const std::shared_ptr<Conn>& conn) {
  Lane& lane = *conn->lane;
  const bool front = conn->waiting_position == lane.waiting.begin();
  lane.waiting.erase(conn->waiting_position);
  if (front) lane.PublishOldest();
  conn->state = Conn::State::kQueued;
  bool admitted;
  {
    std::lock_guard<std::mutex> lock(address_mutex_);
    admitted = per_address_.Admit(conn->client_address, conn);
  }
  // Served after the lane's other ready steps, so that one wake-up reads
  // every header that has come (and a pipelining client does not deepen
  // the stack).
  if (admitted) DispatchSoon(conn);
}

void Loop::DispatchSoon(const std::shared_ptr<Conn>& conn) {
  net::post(*conn->lane->io, [this, conn] { Dispatch(conn); });
}

void Loop::DispatchAfterWait(const std::shared_ptr<Conn>& conn) {
  net::post(*conn->lane->io, [this, conn] { ServeUnlessGone(conn, false); });
}

void Loop::ServeUnlessGone(const std::shared_ptr<Conn>& conn, bool asked) {
  const platform::PeerEnd end =
      platform::LookAtPeer(conn->socket.native_handle());
  if (end == platform::PeerEnd::kGone) {
    AfterWork(conn, false);  // its place goes to the next
    return;
  }
  // Closed, or only done sending and still reading: the system of a client
  // that has closed answers any byte with a reset.
  if (end == platform::PeerEnd::kDoneSending && !asked) {
    const Asked answer = AskStillReading(*conn);
    if (answer == Asked::kBroken) {
      AfterWork(conn, false);
      return;
    }
    if (answer == Asked::kYes) {
      auto timer =
          std::make_shared<net::steady_timer>(*conn->lane->io, kAskedPeerWait);
      timer->async_wait([this, conn, timer](beast::error_code) {
        ServeUnlessGone(conn, true);
      });
      return;
    }
  }
  Dispatch(conn);
}

// Whether the request being served on a lane's thread still is, and the
// way off it.
class Turn {
 public:
  Turn(Loop& loop, Lane& lane) : loop_(loop), lane_(lane) {}
  // The request may block from here on: another thread leads the lane.
  void Leave() {
    if (tried_) return;
    tried_ = true;
    left_ = loop_.HandOver(lane_);
  }
  bool left() const { return left_; }

 private:
  Loop& loop_;
  Lane& lane_;
  bool tried_ = false;
  bool left_ = false;
};

void LeaveLane(Turn* turn) {
  if (turn != nullptr) turn->Leave();
}

void Loop::Dispatch(const std::shared_ptr<Conn>& conn) {
  conn->state = Conn::State::kWorking;
  Turn turn(*this, *conn->lane);
  bool keep = false;
  try {
    keep = ServeRequest(*this, *conn, &turn);
  } catch (...) {
    // Out of memory, say: the connection goes.
  }
  if (!turn.left()) {
    AfterWork(conn, keep);
    return;
  }
  // On a worker now. A busy keep-alive connection stays here from one
  // request to the next: each hand-over to the lane and back costs two
  // thread wake-ups, more than the request itself.
  try {
    int served = 1;
    while (keep && served++ < kRequestsPerStay && !Stopping() &&
           TakeNextRequest(limits, *conn)) {
      keep = false;
      keep = ServeRequest(*this, *conn, nullptr);
    }
  } catch (...) {
    keep = false;
  }
  Done(conn, keep);
}

void Loop::Done(const std::shared_ptr<Conn>& conn, bool keep) {
  Lane& lane = *conn->lane;
  std::lock_guard<std::mutex> lock(lane.done_mutex);
  if (lane.stopped) {
    beast::error_code ec;
    conn->socket.close(ec);
    return;
  }
  net::post(*lane.io, [this, conn, keep] { AfterWork(conn, keep); });
}

void Loop::AfterWork(const std::shared_ptr<Conn>& conn, bool keep) {
  std::optional<std::shared_ptr<Conn>> next;
  {
    std::lock_guard<std::mutex> lock(address_mutex_);
    next = per_address_.Finished(conn->client_address);
  }
  // A waiting request is served on its own lane.
  if (next) DispatchAfterWait(*next);
  if (keep && conn->socket.is_open()) {
    StartWaiting(conn, conn->answered);
    return;
  }
  if (conn->linger && conn->socket.is_open()) {
    StartLingering(conn);
    return;
  }
  Close(conn);
}

void Loop::StartLingering(const std::shared_ptr<Conn>& conn) {
  Lane& lane = *conn->lane;
  conn->state = Conn::State::kLingering;
  conn->linger_until = Clock::now() + kLingerTime;
  conn->lingered_bytes = 0;
  conn->lingering_position = lane.lingering.insert(lane.lingering.end(), conn);
  ReadLingering(conn);
}

void Loop::ReadLingering(const std::shared_ptr<Conn>& conn) {
  std::array<char, kHeaderReadBytes>& read_buffer = conn->lane->read_buffer;
  for (;;) {
    beast::error_code ec;
    const std::size_t n = conn->socket.read_some(net::buffer(read_buffer), ec);
    if (ec == net::error::would_block || ec == net::error::try_again) {
      AwaitReadable(conn, Conn::State::kLingering, &Loop::ReadLingering);
      return;
    }
    conn->lingered_bytes += n;
    if (ec || conn->lingered_bytes >= kLingerBytes) {
      Close(conn);  // the client has closed (or sends on and on)
      return;
    }
  }
}

void Loop::Close(std::shared_ptr<Conn> conn) {
  Lane& lane = *conn->lane;
  if (conn->state == Conn::State::kWaiting) {
    const bool front = conn->waiting_position == lane.waiting.begin();
    lane.waiting.erase(conn->waiting_position);
    if (front) lane.PublishOldest();
  } else if (conn->state == Conn::State::kLingering) {
    lane.lingering.erase(conn->lingering_position);
  }
  conn->state = Conn::State::kClosed;
  beast::error_code ec;
  conn->socket.close(ec);  // a pending wait ends with operation_aborted
  ++lane.closed_since_trim;
  --lane.open;
  lane.held.fetch_sub(1, std::memory_order_relaxed);
  // An accept held back for room goes on at once.
  const bool was_full = open_.fetch_sub(1) >= capacity_;
  if (evicting_.exchange(false) || was_full) {
    if (&lane == lanes_.front().get()) {
      accept_timer_->cancel();
    } else {
      net::post(*lanes_.front()->io, [this] { accept_timer_->cancel(); });
    }
  }
}

void Loop::Sweep(Lane& lane) {
  if (stop_->load()) {
    Shutdown(lane);
    return;
  }
  const Clock::time_point now = Clock::now();
  for (auto it = lane.waiting.begin(); it != lane.waiting.end();) {
    std::shared_ptr<Conn> conn = *it++;
    // A header is due within its time from its first byte; before any
    // byte the connection is idle.
    const bool expired =
        conn->first_byte ? now - *conn->first_byte >= limits.header_timeout
                         : now - conn->idle_since >= limits.keep_alive_timeout;
    if (expired) Close(std::move(conn));
  }
  while (!lane.lingering.empty() &&
         lane.lingering.front()->linger_until <= now) {
    Close(lane.lingering.front());
  }
  // After many connections have gone, the heap hands their memory back.
  if (lane.closed_since_trim >= kClosedBeforeTrim &&
      now - lane.last_trim >= kTrimInterval) {
    platform::ReturnFreeMemory();
    lane.closed_since_trim = 0;
    lane.last_trim = now;
  }
  if (lane.trim_at && now >= *lane.trim_at) {
    platform::ReturnFreeMemory();
    lane.trim_at.reset();
  }
  if (&lane == lanes_.front().get()) {
    // Not while the loop is being rebuilt (a sweep that was due runs
    // then): the listener is to go to the new loop.
    if (!lane.rebuild_due) {
      if (loose_listener_) TakeListener();
      RetireEmptyLanes(now);
    }
  }
  lane.sweep_timer->expires_after(sweep_interval_);
  lane.sweep_timer->async_wait([this, &lane](beast::error_code ec) {
    if (!ec) Sweep(lane);
  });
}

bool Loop::Quiet() const {
  if (evicting_.load()) return false;
  for (std::size_t i = 0; i < lane_count_; ++i) {
    if (lanes_[i]->retiring || lanes_[i]->live.load() != 0) return false;
  }
  return true;
}

bool Loop::EmptyLongEnough(Lane& lane, bool empty, Clock::time_point now) {
  if (!empty) {
    lane.empty_since.reset();
    return false;
  }
  if (!lane.empty_since) lane.empty_since = now;
  if (now - *lane.empty_since < limits.empty_loop_rebuild_time) return false;
  lane.empty_since.reset();
  return true;
}

void Loop::RetireEmptyLanes(Clock::time_point now) {
  // The first lane, which others post to, only while no connection is
  // left anywhere and no other lane is being rebuilt. The others then wait
  // for the next sweep.
  Lane& first = *lanes_.front();
  if (EmptyLongEnough(first, first.KeepsMuch() && Quiet(), now)) {
    first.rebuild_due = true;
    return;
  }
  for (std::size_t i = 1; i < lane_count_; ++i) {
    Lane& lane = *lanes_[i];
    if (lane.retiring) continue;
    // Nothing can join a lane but through the accept, which runs here.
    const bool empty =
        lane.live.load() == 0 && accept_lane_ != &lane && lane.KeepsMuch();
    if (!EmptyLongEnough(lane, empty, now)) continue;
    lane.retiring = true;
    net::post(*lane.io, [&lane] { lane.rebuild_due = true; });
  }
}

bool Loop::RebuildLoop(Lane& lane) {
  const bool first = &lane == lanes_.front().get();
  // No connection can have come since the first lane marked it, and none
  // is left; a thread that handed the lead over may still be leaving the
  // loop's run, though: then the first lane marks it again later.
  bool rebuilt = false;
  if (!stop_->load() && lane.live.load() == 0 && lane.running.load() == 0) {
    lane.sweep_timer->cancel();
    bool listener_free = true;
    if (first) {
      // The listening socket goes over to the new loop: the accept it
      // waits for ends here.
      accept_timer_->cancel();
      beast::error_code ec;
      listener_protocol_ = acceptor->local_endpoint(ec).protocol();
      if (!ec) {
        const tcp::acceptor::native_handle_type handle = acceptor->release(ec);
        if (!ec) loose_listener_ = handle;
      }
      listener_free = !ec;
    }
    lane.io->poll();  // what is queued ends, the waits above among it
    // A sweep that was due already has run there, and may have ended the
    // lane; an accept that had completed has made a connection.
    const bool stopped = lane.io->stopped();
    rebuilt =
        listener_free && !stopped && (first ? Quiet() : lane.live.load() == 0);
    if (!rebuilt && !stopped) {
      if (loose_listener_) TakeListener();  // back into the old loop
      net::post(*lane.io, [this, &lane] { Sweep(lane); });
    }
  }
  if (rebuilt) {
    if (first) {
      accept_timer_.reset();
      acceptor.reset();
    }
    lane.MakeLoop();
    if (first) {
      accept_timer_.emplace(*lane.io);
      acceptor.emplace(*lane.io);
      TakeListener();
    }
    lane.reactor_states.store(0, std::memory_order_relaxed);
    lane.trim_at = Clock::now() + kTrimAfterRebuild;
    net::post(*lane.io, [this, &lane] { Sweep(lane); });
  }
  lane.rebuild_due = false;
  if (!first) {
    net::post(*lanes_.front()->io, [&lane] { lane.retiring = false; });
  }
  if (!rebuilt) return false;
  // The blocks this thread's heap cache keeps pin pages all over the heap
  // until it ends: a fresh thread leads from here, and this one ends.
  lane.term.fetch_add(1, std::memory_order_relaxed);
  if (workers.RunOnNewThread(
          [self = shared_from_this(), &lane] { self->Lead(lane); })) {
    WorkerPool::EndThisThreadAfterJob();
    return true;
  }
  lane.term.fetch_sub(1, std::memory_order_relaxed);
  return false;
}

void Loop::TakeListener() {
  beast::error_code ec;
  acceptor->assign(listener_protocol_, *loose_listener_, ec);
  if (ec) return;
  loose_listener_.reset();
  // The accept of the old loop, if any, has ended with it.
  accepting_ = false;
  accept_lane_ = nullptr;
  StartAccept();
}

void Loop::Shutdown(Lane& lane) {
  {
    std::lock_guard<std::mutex> lock(lane.done_mutex);
    lane.stopped = true;
  }
  if (&lane == lanes_.front().get()) {
    beast::error_code ec;
    acceptor->close(ec);
    accept_timer_->cancel();
    if (loose_listener_) {
      platform::CloseSocket(
          static_cast<platform::NativeHandle>(*loose_listener_));
      loose_listener_.reset();
    }
  }
  while (!lane.waiting.empty()) Close(lane.waiting.front());
  while (!lane.lingering.empty()) Close(lane.lingering.front());
  lane.guard->reset();
  lane.io->stop();
  {
    std::lock_guard<std::mutex> lock(ended_mutex_);
    ++ended_;
  }
  ended_changed_.notify_all();
}

// Serves one request on a worker with blocking reads and writes, from the
// header the loop has parsed to the end of the answer.
class Exchange {
 public:
  Exchange(Loop& loop, Conn& conn, Turn* turn)
      : loop_(loop),
        conn_(conn),
        turn_(turn),
        waits_(loop.limits),
        stream_(conn.socket, waits_) {
    waits_.set_turn(turn);
  }

  // True when the connection stays open for the next request.
  bool Run() {
    conn_.linger = false;
    Outcome outcome = ServeOneRequest();
    if (outcome == Outcome::kCloseAfterDrain) Drain();
    if (outcome == Outcome::kLinger) {
      // Closing the socket now would leave the answer's tail to a socket
      // nobody owns, which the system resets instead of sending when it is
      // short of memory, or as soon as the client sends anything more.
      // So only the sending side closes here; the lane reads on until the
      // client closes.
      beast::error_code ec;
      conn_.socket.shutdown(tcp::socket::shutdown_send, ec);
      conn_.linger = !ec;
      if (!ec) {
        // Nothing more is parsed here: the lane reads into its own buffer.
        conn_.parser.reset();
        conn_.buffer = beast::flat_buffer();
        return false;
      }
    }
    if (outcome != Outcome::kKeepAlive) {
      beast::error_code ec;
      conn_.socket.close(ec);
      return false;
    }
    conn_.answered = waits_.last_write();
    ShrinkBuffer();
    return true;
  }

 private:
  // kLinger: the answer has been sent whole and was the last one.
  enum class Outcome { kKeepAlive, kClose, kCloseAfterDrain, kLinger };

  const Limits& limits() const { return loop_.limits; }

  Outcome ServeOneRequest() {
    head_ = false;
    if (conn_.error_status != 0) {
      SendBare(ErrorResponse(conn_.error_status));
      return Outcome::kCloseAfterDrain;
    }
    Parser& parser = *conn_.parser;
    const auto& message = parser.get();
    head_ = message.method_string() == "HEAD";
    if (!IsChunkedOnly(message) &&
        message.count(bhttp::field::transfer_encoding) > 0) {
      // A coding we cannot undo: its body cannot be told from the next
      // request.
      SendBare(ErrorResponse(501));
      return Outcome::kCloseAfterDrain;
    }

    Request request;
    request.method = std::string(Sv(message.method_string()));
    request.target = std::string(Sv(message.target()));
    request.path = PathField(request.target);
    request.client_address = conn_.client_address;
    for (const auto& field : message) {
      if (field.name() == bhttp::field::cookie) {
        ParseCookies(Sv(field.value()), &request.cookies);
      }
    }

    if (loop_.gate) {
      Response response;
      bool answered;
      try {
        answered = loop_.gate(request, response);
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
        !loop_.upload_filter || loop_.upload_filter(request);
    if (std::optional<Outcome> failed =
            ReadBody(parser, request, stager, take_uploads)) {
      return *failed;
    }

    // Held from before the page is built until it has been sent.
    std::optional<PageBudget::Ticket> page;
    page.emplace(loop_.pages,
                 [this] { return platform::PeerHasClosed(stream_.handle()); });
    request.page_room = &*page;
    if (turn_ != nullptr) request.long_work_begins = [this] { Leave(); };
    Response response;
    try {
      if (!loop_.handler) {
        response = ErrorResponse(404);
      } else {
        loop_.handler(request, response);
      }
      if (response.body_file && !response.content_length) {
        throw std::logic_error("a body file needs its length");
      }
    } catch (const PageRoom::ClientGone&) {
      return Outcome::kClose;  // nobody left to read the page
    } catch (const std::exception& error) {
      response = ErrorResponse(FailureStatus(error));
    } catch (...) {
      response = ErrorResponse(500);
    }
    request.page_room = nullptr;
    page->Built(response.body_text.size());
    bool keep_alive = parser.keep_alive();
    const bool large_page = response.body_text.size() >= kLargePageBytes;
    const bool sent = SendResponse(response, keep_alive);
    response = Response();
    page.reset();
    // The page's memory goes back to the system, not only to the heap.
    if (large_page) platform::ReturnFreeMemory();
    if (!sent) return Outcome::kClose;
    return keep_alive ? Outcome::kKeepAlive : Outcome::kLinger;
  }

  // After an answer sent before the body was read: unread body bytes are
  // drained so the close does not reset the answer away.
  Outcome AfterBareAnswer(const Parser& parser) const {
    return parser.is_done() || body_read_ ? Outcome::kLinger
                                          : Outcome::kCloseAfterDrain;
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
      stager.emplace(loop_.staging_folder);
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
    waits_.StartPaced();
    // A body not all here yet may take long to come.
    if (!parser.is_done()) {
      const boost::optional<std::uint64_t> length =
          parser.content_length_remaining();
      if (!length || *length > conn_.buffer.size()) Leave();
    }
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

    BodyEnd end;
    try {
      end = StreamBody(parser, multipart ? &*multipart : nullptr,
                       is_form ? &form_body : nullptr);
    } catch (const std::exception& error) {
      // The staging folder failed (a full disk, say). The stager removes
      // what it staged when the request is done.
      SendBare(ErrorResponse(FailureStatus(error)));
      return AfterBareAnswer(parser);
    }
    switch (end) {
      case BodyEnd::kBrokeOff:
        return Outcome::kClose;  // the stager removes its files
      case BodyEnd::kBadCoding:
        SendBare(ErrorResponse(400));  // a broken chunked encoding
        return Outcome::kCloseAfterDrain;
      case BodyEnd::kFormTooLarge:
        SendBare(ErrorResponse(413));
        return Outcome::kCloseAfterDrain;
      case BodyEnd::kDone:
      case BodyEnd::kMalformed:
        break;
    }
    const bool malformed = end == BodyEnd::kMalformed;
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

  enum class BodyEnd {
    kDone,
    kMalformed,
    kBrokeOff,
    kBadCoding,
    kFormTooLarge
  };

  // Streams the body into `multipart` or `form_body`; with neither, its
  // bytes are skipped. Nothing is sent from here.
  BodyEnd StreamBody(Parser& parser, MultipartParser* multipart,
                     std::string* form_body) {
    if (parser.is_done()) return BodyEnd::kDone;
    auto take = [&](std::string_view piece) {
      if (multipart) {
        if (!multipart->Feed(piece)) return BodyEnd::kMalformed;
      } else if (form_body) {
        if (form_body->size() + piece.size() > limits().max_form_bytes) {
          return BodyEnd::kFormTooLarge;
        }
        form_body->append(piece);
      }
      return BodyEnd::kDone;
    };
    // Known only for a body that is not chunked.
    const boost::optional<std::uint64_t> length =
        parser.content_length_remaining();
    const bool long_body = !length || *length >= kLongBodyBytes;
    // Back in the loop's set however this ends, before any answer.
    struct Return {
      TimedStream& stream;
      ~Return() { stream.BackToLoop(); }
    } back{stream_};
    if (long_body) stream_.LeaveLoop();

    if (length) {
      // The bytes that came with the header first, then the rest straight
      // from the socket into the body buffer. Each read is passed on at
      // once, as large as it came: few large writes cost the disk much
      // less than many small ones, and writing while the client sends on
      // keeps the socket from running dry.
      std::uint64_t left = *length;
      beast::flat_buffer& buffer = conn_.buffer;
      const std::size_t early = static_cast<std::size_t>(
          std::min<std::uint64_t>(buffer.size(), left));
      if (early > 0) {
        BodyEnd end = take(std::string_view(
            static_cast<const char*>(buffer.data().data()), early));
        buffer.consume(early);
        left -= early;
        if (end != BodyEnd::kDone) return end;
      }
      std::optional<Slot> large;
      if (long_body) large.emplace(loop_.large_body_buffers, kLargeBodyBuffers);
      const std::size_t size =
          large && large->taken() ? kLongBodyChunkBytes : kBodyChunkBytes;
      char* chunk = Chunk(size);
      beast::error_code ec;
      while (left > 0) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
        const std::size_t have =
            stream_.read_some(net::buffer(chunk, want), ec);
        if (ec) return BodyEnd::kBrokeOff;
        left -= have;
        BodyEnd end = take(std::string_view(chunk, have));
        if (end != BodyEnd::kDone) return end;
      }
      body_read_ = true;
      return BodyEnd::kDone;
    }

    auto& message = parser.get();
    char* chunk = Chunk(kBodyChunkBytes);
    parser.eager(true);
    beast::error_code ec;
    while (!parser.is_done()) {
      message.body().data = chunk;
      message.body().size = kBodyChunkBytes;
      ReadSomeBody(parser, ec);
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec) {
        return IsParseError(ec) ? BodyEnd::kBadCoding : BodyEnd::kBrokeOff;
      }
      BodyEnd end =
          take(std::string_view(chunk, kBodyChunkBytes - message.body().size));
      if (end != BodyEnd::kDone) return end;
    }
    return BodyEnd::kDone;
  }

  // Gives the parser what the connection's buffer holds, reading more
  // from the socket whenever it needs more, until it has filled some of
  // the body buffer, or failed.
  void ReadSomeBody(Parser& parser, beast::error_code& ec) {
    beast::flat_buffer& buffer = conn_.buffer;
    for (;;) {
      if (buffer.size() > 0) {
        buffer.consume(parser.put(buffer.data(), ec));
        if (ec != bhttp::error::need_more) return;
      }
      const std::size_t n =
          stream_.read_some(buffer.prepare(kBodyChunkBytes), ec);
      buffer.commit(n);
      if (ec == net::error::eof) ec = bhttp::error::partial_message;
      if (ec) return;
    }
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

    waits_.StartPaced();
    beast::error_code ec;
    if (head_) body = std::string_view();
    if (!head_ && length > kLaneAnswerBytes) Leave();
    if (response.body_file && !head_) {
      try {
        platform::SendHeadAndFile(stream_.handle(), header, *response.body_file,
                                  length, waits_);
      } catch (const std::system_error&) {
        return false;
      }
      waits_.Writing();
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
    conn_.socket.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return;
    Clock::time_point deadline = Clock::now() + kLingerTime;
    std::uint64_t drained = 0;
    while (drained < kLingerBytes) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0) return;
      waits_.SetFixed(left);
      std::size_t n =
          stream_.read_some(net::buffer(Chunk(), kBodyChunkBytes), ec);
      if (ec) return;
      drained += n;
    }
  }

  // The body buffer, allocated once a request needs it, of at least
  // `size` bytes.
  char* Chunk(std::size_t size = kBodyChunkBytes) {
    if (chunk_size_ < size) {
      chunk_.reset();
      chunk_ = std::make_unique<char[]>(size);
      chunk_size_ = size;
    }
    return chunk_.get();
  }

  // Between requests a connection keeps only a small buffer.
  void ShrinkBuffer() {
    beast::flat_buffer& buffer = conn_.buffer;
    if (buffer.capacity() <= kIdleBufferBytes) return;
    if (buffer.size() == 0) {
      buffer = beast::flat_buffer();
    } else if (buffer.size() <= kIdleBufferBytes) {
      buffer.shrink_to_fit();
    }
  }

  // Off the lane from the first step that may block.
  void Leave() { LeaveLane(turn_); }

  Loop& loop_;
  Conn& conn_;
  Turn* const turn_;
  Waits waits_;
  TimedStream stream_;
  std::unique_ptr<char[]> chunk_;
  std::size_t chunk_size_ = 0;
  // The whole body has been read past the parser.
  bool body_read_ = false;
  bool head_ = false;
};

bool ServeRequest(Loop& loop, Conn& conn, Turn* turn) {
  return Exchange(loop, conn, turn).Run();
}

bool TakeNextRequest(const Limits& limits, Conn& conn) {
  ResetParser(conn, limits);
  for (;;) {
    if (conn.buffer.size() > 0) {
      beast::error_code ec;
      // A header that is not whole is not consumed: the loop can parse it
      // anew.
      const std::size_t used = conn.parser->put(conn.buffer.data(), ec);
      if (!ec && conn.parser->is_header_done()) {
        conn.buffer.consume(used);
        return true;
      }
      if (ec != bhttp::error::need_more) return false;
    } else if (!platform::WaitForSocket(static_cast<platform::NativeHandle>(
                                            conn.socket.native_handle()),
                                        platform::SocketWait::kReadable,
                                        kStayForNextRequestMs)) {
      return false;
    }
    // Only what is there already: a header that trickles goes to the loop.
    beast::error_code ec;
    const std::size_t want =
        std::max(kHeaderReadBytes, conn.buffer.capacity() - conn.buffer.size());
    const std::size_t n = conn.socket.read_some(conn.buffer.prepare(want), ec);
    if (ec) return false;  // the loop sees the same again
    conn.buffer.commit(n);
  }
}

}  // namespace

struct Server::Impl {
  std::uint16_t port = 80;
  Handler handler;
  UploadFilter upload_filter;
  HeaderGate gate;
  std::string staging_folder;
  Limits limits;

  std::atomic<bool> stop{false};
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

namespace {

// Connections the loop may hold at once under a descriptor limit of
// `descriptors` (0: none). Each needs one; a served one may hold a file and
// a staged upload too.
std::size_t ConnectionCapacity(const Limits& limits,
                               std::uint64_t descriptors) {
  auto capacity =
      static_cast<std::uint64_t>(std::max(1, limits.max_connections));
  if (descriptors != 0) {
    const std::uint64_t usable = descriptors > 2 * kReservedDescriptors
                                     ? descriptors - kReservedDescriptors
                                     : descriptors / 2;
    capacity = std::min(capacity, std::max<std::uint64_t>(1, usable * 3 / 4));
  }
  return static_cast<std::size_t>(capacity);
}

}  // namespace

void Server::Run() {
  const std::uint64_t descriptors = platform::PrepareSockets();
  platform::KeepLargeBlocksApart(kLargePageBytes);
  const std::size_t capacity = ConnectionCapacity(impl_->limits, descriptors);
  if (descriptors != 0 && capacity < kWantedConnections &&
      capacity < static_cast<std::size_t>(impl_->limits.max_connections)) {
    static std::once_flag said;
    std::call_once(said, [&] {
      platform::WriteConsoleLine(
          "警告：系统只允许本程序打开 " + std::to_string(descriptors) +
          " 个文件，同时最多保持 " + std::to_string(capacity) + " 个连接");
    });
  }
  auto loop = std::make_shared<Loop>(impl_->limits, impl_->handler,
                                     impl_->upload_filter, impl_->gate,
                                     impl_->staging_folder);
  tcp::acceptor& acceptor = *loop->acceptor;
  try {
    tcp::endpoint endpoint(net::ip::address_v4::any(), impl_->port);
    acceptor.open(endpoint.protocol());
    platform::PrepareListeningSocket(
        static_cast<platform::NativeHandle>(acceptor.native_handle()));
    acceptor.bind(endpoint);
    acceptor.listen(net::socket_base::max_listen_connections);
  } catch (const boost::system::system_error& e) {
    platform::WriteConsoleLine("HTTP 服务无法监听端口 " +
                               std::to_string(impl_->port) + ": " +
                               e.code().message());
    return;
  }
  // Returns once Stop was called; requests in the workers are answered
  // on, then their connections close.
  loop->Serve(capacity, &impl_->stop);
}

}  // namespace ferrova::http
