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
  // Only the ticket's own thread changes its fields outside the lock.
  if (!ticket.counted_ && bytes < large_) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ticket.counted_) {
      ticket.counted_ = true;
      ticket.position_ = holders_.insert(holders_.end(), &ticket);
    }
    if (bytes > ticket.held_ && wait) {
      const std::uint64_t more = bytes - ticket.held_;
      if (!MayGrow(ticket, more)) {
        ticket.waiting_ = true;
        ++waiting_;
        // Everyone may be waiting now: the one held longest must look.
        changed_.notify_all();
        changed_.wait(lock, [&] { return MayGrow(ticket, more); });
        ticket.waiting_ = false;
        --waiting_;
      }
    }
    held_ = held_ - ticket.held_ + bytes;
    ticket.held_ = bytes;
  }
  // Room freed, or one waiter fewer before the younger ones.
  changed_.notify_all();
}

bool PageBudget::MayGrow(const Ticket& ticket, std::uint64_t more) const {
  if (held_ + more <= limit_) {
    // Room is taken in the order pages were first held, so a large page is
    // not kept waiting by smaller ones that came after it.
    for (const Ticket* holder : holders_) {
      if (holder == &ticket) return true;
      if (holder->waiting_) break;
    }
  }
  // When every page held waits, none would ever get room: the one held
  // longest goes on past the bound.
  const std::size_t others_waiting = waiting_ - (ticket.waiting_ ? 1 : 0);
  return others_waiting + 1 == holders_.size() && holders_.front() == &ticket;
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
