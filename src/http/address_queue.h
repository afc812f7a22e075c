// Requests in the workers, counted per client address: each address runs at
// most `limit` at once, and its further requests wait in arrival order, so
// one busy client cannot hold every worker while others wait. Not
// thread-safe: the event loop alone uses it.
#ifndef FERROVA_HTTP_ADDRESS_QUEUE_H_
#define FERROVA_HTTP_ADDRESS_QUEUE_H_

#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace ferrova::http {

template <class Item>
class AddressQueue {
 public:
  explicit AddressQueue(int limit) : limit_(limit < 1 ? 1 : limit) {}

  // True when `item` may run now (it is counted as running); otherwise it
  // waits behind the address's earlier ones.
  bool Admit(const std::string& address, Item item) {
    Entry& entry = entries_[address];
    if (entry.running < limit_) {
      ++entry.running;
      return true;
    }
    entry.waiting.push_back(std::move(item));
    return false;
  }

  // A running request of `address` has ended. Returns the address's next
  // waiting item, counted as running now, if there is one.
  std::optional<Item> Finished(const std::string& address) {
    auto it = entries_.find(address);
    if (it == entries_.end()) return std::nullopt;
    Entry& entry = it->second;
    if (entry.running > 0) --entry.running;
    if (!entry.waiting.empty()) {
      Item next = std::move(entry.waiting.front());
      entry.waiting.pop_front();
      ++entry.running;
      return next;
    }
    if (entry.running == 0) entries_.erase(it);
    return std::nullopt;
  }

  int Running(const std::string& address) const {
    auto it = entries_.find(address);
    return it == entries_.end() ? 0 : it->second.running;
  }
  std::size_t Waiting(const std::string& address) const {
    auto it = entries_.find(address);
    return it == entries_.end() ? 0 : it->second.waiting.size();
  }

 private:
  struct Entry {
    int running = 0;
    std::deque<Item> waiting;
  };
  int limit_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace ferrova::http

#endif  // FERROVA_HTTP_ADDRESS_QUEUE_H_
