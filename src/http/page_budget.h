// The memory of pages (listings, search results) being built or not yet
// sent, bounded process-wide. A handler that learns its page will be large
// says how large before it builds the rest, and waits there while the
// pages held leave no room, in the order the pages were first held. When
// every page held waits, the one held longest goes on past the bound, so
// a request never waits for ever nor fails for it. Small pages are not
// counted and take no lock. Thread-safe.
#ifndef FERROVA_HTTP_PAGE_BUDGET_H_
#define FERROVA_HTTP_PAGE_BUDGET_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

#include "http/message.h"

namespace ferrova::http {

class PageBudget {
 public:
  // `limit`: bytes of pages held at once. A page under `large` bytes is not
  // counted.
  PageBudget(std::uint64_t limit, std::uint64_t large);

  // One request's page, from before its handler runs until it has been
  // sent.
  class Ticket : public PageRoom {
   public:
    explicit Ticket(PageBudget& budget) : budget_(budget) {}
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    // Sent, or given up: its bytes are no longer held.
    ~Ticket() override;
    // The page being built takes about `bytes` in all from now on; waits
    // first while that would pass the bound or an earlier page waits (see
    // above).
    void Expect(std::uint64_t bytes) override;
    // The page is built: `bytes` are held from now on, at once.
    void Built(std::uint64_t bytes);

   private:
    friend class PageBudget;
    PageBudget& budget_;
    std::uint64_t held_ = 0;
    bool counted_ = false;  // among the holders, from its first large size
    bool waiting_ = false;  // for room; guarded by the budget's mutex
    std::list<Ticket*>::iterator position_;
  };

  std::uint64_t HeldBytes() const;

 private:
  void Hold(Ticket& ticket, std::uint64_t bytes, bool wait);
  bool MayGrow(const Ticket& ticket, std::uint64_t more) const;
  void Leave(Ticket& ticket);

  const std::uint64_t limit_;
  const std::uint64_t large_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t held_ = 0;
  std::size_t waiting_ = 0;  // tickets waiting for room
  // Tickets counted, in the order they were first counted.
  std::list<Ticket*> holders_;
};

}  // namespace ferrova::http

#endif  // FERROVA_HTTP_PAGE_BUDGET_H_
