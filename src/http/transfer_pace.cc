/*
 * Judges whether a transfer keeps a minimum rate by counting its bytes in a ring of time slots,
 * each a tenth of the period long. Slots are numbered from the time given to Start, so Start comes
 * before the first Moved. Moved adds to the slot of its time, and TooSlow sums the slots inside
 * the window and compares them with the floor for the same span. Nothing here locks.
 */
#include "http/transfer_pace.h"

#include <algorithm>

namespace ferrova::http {

TransferPace::TransferPace(std::uint64_t floor_bytes,
                           std::chrono::milliseconds period,
                           std::chrono::milliseconds window)
    : floor_bytes_(floor_bytes),
      period_(std::max(period, std::chrono::milliseconds(10))),
      window_(std::max(window, period_)),
      slot_(period_ / 10),
      ring_(static_cast<std::size_t>(window_ / slot_), 0) {}

void TransferPace::Start(Clock::time_point now) {
  start_ = now;
  std::fill(ring_.begin(), ring_.end(), 0);
  last_slot_ = 0;
}

std::int64_t TransferPace::SlotOf(Clock::time_point now) const {
  if (now <= start_) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - start_) /
         slot_;
}

void TransferPace::Moved(std::uint64_t bytes, Clock::time_point now) {
  const std::int64_t slot = SlotOf(now);
  const auto size = static_cast<std::int64_t>(ring_.size());
  // Slots skipped since the last move held nothing; a ring's worth or more
  // of them clears it all.
  for (std::int64_t s = last_slot_ + 1; s <= slot && s <= last_slot_ + size;
       ++s) {
    // The cell still holds the bytes of a slot one ring turn earlier.
    ring_[static_cast<std::size_t>(s % size)] = 0;
  }
  last_slot_ = std::max(last_slot_, slot);
  ring_[static_cast<std::size_t>(slot % size)] += bytes;
}

bool TransferPace::TooSlow(Clock::time_point now) const {
  const auto elapsed =
      now <= start_
          ? std::chrono::milliseconds(0)
          : std::chrono::duration_cast<std::chrono::milliseconds>(now - start_);
  if (elapsed < period_) return false;
  const std::int64_t slot = SlotOf(now);
  const auto size = static_cast<std::int64_t>(ring_.size());
  std::uint64_t moved = 0;
  // Stops at last_slot_ because only Moved clears cells: with 20 cells, last_slot_ 5 and slot 22,
  // slots 3 to 5 count, while cell 0 still holds slot 0's bytes, not slot 20's.
  for (std::int64_t s = std::max<std::int64_t>(0, slot - size + 1);
       s <= std::min(slot, last_slot_); ++s) {
    moved += ring_[static_cast<std::size_t>(s % size)];
  }
  const auto span = std::min(elapsed, window_);
  // floor per period, scaled to the span looked at
  const std::uint64_t needed = floor_bytes_ *
                               static_cast<std::uint64_t>(span.count()) /
                               static_cast<std::uint64_t>(period_.count());
  return moved < needed;
}

}  // namespace ferrova::http
