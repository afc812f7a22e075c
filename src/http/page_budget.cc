#include "http/page_budget.h"

namespace ferrova::http {

PageBudget::PageBudget(std::uint64_t limit, std::uint64_t large)
    : limit_(limit), large_(large) {}

PageBudget::Ticket::~Ticket() {
  if (counted_) budget_.Leave(*this);
}

void PageBudget::Ticket::Expect(std::uint64_t bytes) {
  budget_.Hold(*this, bytes, true);
}

void PageBudget::Ticket::Built(std::uint64_t bytes) {
  budget_.Hold(*this, bytes, false);
}

void PageBudget::Hold(Ticket& ticket, std::uint64_t bytes, bool wait) {
  // Only the ticket's own thread changes its fields.
  if (!ticket.counted_ && bytes < large_) return;
  bool shrunk = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ticket.counted_) {
      ticket.counted_ = true;
      ticket.position_ = holders_.insert(holders_.end(), &ticket);
    }
    if (bytes > ticket.held_ && wait) {
      const std::uint64_t more = bytes - ticket.held_;
      // The one held longest goes on whatever the others hold: it is
      // never waiting for them, so the wait always ends.
      changed_.wait(lock, [&] {
        return held_ + more <= limit_ || holders_.front() == &ticket;
      });
    }
    shrunk = bytes < ticket.held_;
    held_ = held_ - ticket.held_ + bytes;
    ticket.held_ = bytes;
  }
  if (shrunk) changed_.notify_all();
}

void PageBudget::Leave(Ticket& ticket) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= ticket.held_;
    holders_.erase(ticket.position_);
  }
  changed_.notify_all();
}

std::uint64_t PageBudget::HeldBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

}  // namespace ferrova::http
