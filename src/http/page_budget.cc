#include "http/page_budget.h"

#include <utility>

namespace ferrova::http {

PageBudget::PageBudget(std::uint64_t limit, std::uint64_t large,
                       std::size_t remembered)
    : limit_(limit), large_(large), remembered_(remembered) {}

PageBudget::Ticket::Ticket(PageBudget* budget, std::string target,
                           std::uint64_t expected, bool first)
    : budget_(budget),
      target_(std::move(target)),
      expected_(expected),
      first_(first) {}

PageBudget::Ticket::Ticket(Ticket&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      target_(std::move(other.target_)),
      expected_(other.expected_),
      first_(other.first_),
      built_(other.built_),
      held_(other.held_) {}

PageBudget::Ticket::~Ticket() {
  if (budget_ == nullptr) return;
  if (!built_) budget_->Finish(*this, false, 0);
  budget_->Release(held_);
}

void PageBudget::Ticket::Built(std::uint64_t bytes) {
  if (budget_ == nullptr || built_) return;
  budget_->Finish(*this, true, bytes);
}

PageBudget::Ticket PageBudget::Admit(const std::string& target) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (std::optional<Ticket> ticket = AdmitLocked(target)) {
      return std::move(*ticket);
    }
    changed_.wait(lock);
  }
}

std::optional<PageBudget::Ticket> PageBudget::TryAdmit(
    const std::string& target) {
  std::lock_guard<std::mutex> lock(mutex_);
  return AdmitLocked(target);
}

std::optional<PageBudget::Ticket> PageBudget::AdmitLocked(
    const std::string& target) {
  auto known = sizes_.find(target);
  if (known != sizes_.end()) {
    const std::uint64_t expected = known->second->second;
    order_.splice(order_.begin(), order_, known->second);
    // A page known to be small, or room for it, or nothing else held: a
    // page larger than the whole bound still goes, alone.
    if (expected < large_) return Ticket(this, target, 0, false);
    if (held_ == 0 || held_ + expected <= limit_) {
      held_ += expected;
      return Ticket(this, target, expected, false);
    }
  } else if (learning_.insert(target).second) {
    return Ticket(this, target, 0, true);
  }
  return std::nullopt;
}

void PageBudget::Finish(Ticket& ticket, bool built, std::uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= ticket.expected_;
    ticket.expected_ = 0;
    ticket.built_ = true;
    if (ticket.first_) learning_.erase(ticket.target_);
    if (built) {
      Remember(ticket.target_, bytes);
      // Small pages are not counted: they never wait either.
      if (bytes >= large_) {
        held_ += bytes;
        ticket.held_ = bytes;
      }
    }
  }
  changed_.notify_all();
}

void PageBudget::Release(std::uint64_t bytes) {
  if (bytes == 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= bytes;
  }
  changed_.notify_all();
}

void PageBudget::Remember(const std::string& target, std::uint64_t bytes) {
  auto known = sizes_.find(target);
  if (known != sizes_.end()) {
    known->second->second = bytes;
    order_.splice(order_.begin(), order_, known->second);
    return;
  }
  order_.emplace_front(target, bytes);
  sizes_[target] = order_.begin();
  if (order_.size() > remembered_) {
    sizes_.erase(order_.back().first);
    order_.pop_back();
  }
}

std::uint64_t PageBudget::HeldBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

}  // namespace ferrova::http
