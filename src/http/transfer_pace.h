// The pace a request body or a response must keep: at least `floor_bytes`
// per `period`, averaged over the last `window` (or over the time since the
// start, when that is shorter). A transfer that falls below it is dropped;
// unlike a quiet-time limit, a byte now and then does not keep it alive.
#ifndef FERROVA_HTTP_TRANSFER_PACE_H_
#define FERROVA_HTTP_TRANSFER_PACE_H_

#include <chrono>
#include <cstdint>
#include <vector>

namespace ferrova::http {

class TransferPace {
 public:
  using Clock = std::chrono::steady_clock;

  // `window` is a whole number of tenths of `period` (at least one period).
  TransferPace(std::uint64_t floor_bytes, std::chrono::milliseconds period,
               std::chrono::milliseconds window);

  // Begins a transfer at `now`, forgetting any earlier one.
  void Start(Clock::time_point now);
  void Moved(std::uint64_t bytes, Clock::time_point now);
  // True once the bytes moved fall short of the floor. Within the first
  // period a transfer is never too slow.
  bool TooSlow(Clock::time_point now) const;
  // How long to wait for the socket before asking TooSlow again.
  std::chrono::milliseconds CheckInterval() const { return slot_; }

 private:
  std::int64_t SlotOf(Clock::time_point now) const;

  std::uint64_t floor_bytes_;
  std::chrono::milliseconds period_;
  std::chrono::milliseconds window_;
  std::chrono::milliseconds slot_;
  Clock::time_point start_;
  // Bytes per slot, by slot number modulo the ring's size; slots after
  // last_slot_ hold nothing yet.
  std::vector<std::uint64_t> ring_;
  std::int64_t last_slot_ = 0;
};

}  // namespace ferrova::http

#endif  // FERROVA_HTTP_TRANSFER_PACE_H_
