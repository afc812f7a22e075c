// The memory of pages (listings, search results) built and not yet sent,
// bounded process-wide. A request whose page is known to be large waits
// before its handler runs until the pages held leave room for it; a request
// never fails for it. A page's size is learnt from the last time its target
// was answered: the first of several requests at once for a target not yet
// seen goes alone, the others wait for its size. Thread-safe.
#ifndef FERROVA_HTTP_PAGE_BUDGET_H_
#define FERROVA_HTTP_PAGE_BUDGET_H_

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace ferrova::http {

class PageBudget {
 public:
  // `limit`: bytes of pages held at once. Pages under `large` bytes never
  // wait. `remembered`: targets whose size is kept.
  PageBudget(std::uint64_t limit, std::uint64_t large,
             std::size_t remembered = 4096);

  // One page, from before its handler runs until it has been sent.
  class Ticket {
   public:
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&&) = delete;
    // Sent, or given up: its bytes are no longer held.
    ~Ticket();
    // The handler has built the page: `bytes` are held from now on.
    void Built(std::uint64_t bytes);

   private:
    friend class PageBudget;
    Ticket(PageBudget* budget, std::string target, std::uint64_t expected,
           bool first);
    PageBudget* budget_;
    std::string target_;
    std::uint64_t expected_;  // reserved until built
    bool first_;              // the one request learning the target's size
    bool built_ = false;
    std::uint64_t held_ = 0;
  };

  // Waits as said above, then reserves room for the page of `target`.
  Ticket Admit(const std::string& target);
  // The same without waiting: nullopt when Admit would wait.
  std::optional<Ticket> TryAdmit(const std::string& target);

  std::uint64_t HeldBytes() const;

 private:
  std::optional<Ticket> AdmitLocked(const std::string& target);
  void Finish(Ticket& ticket, bool built, std::uint64_t bytes);
  void Release(std::uint64_t bytes);
  void Remember(const std::string& target, std::uint64_t bytes);

  const std::uint64_t limit_;
  const std::uint64_t large_;
  const std::size_t remembered_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t held_ = 0;  // built pages not yet sent, plus reservations
  std::unordered_set<std::string> learning_;
  // Known sizes, most recent use first.
  std::list<std::pair<std::string, std::uint64_t>> order_;
  std::unordered_map<std::string,
                     std::list<std::pair<std::string, std::uint64_t>>::iterator>
      sizes_;
};

}  // namespace ferrova::http

#endif  // FERROVA_HTTP_PAGE_BUDGET_H_
