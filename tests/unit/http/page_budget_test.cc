/*
 * Checks how page tickets share a bound of 100 bytes, with small pages left uncounted. One test
 * drives tickets directly; the others give each page a Handler, a thread whose ticket may block,
 * and watch from the test thread how many of its sizes were granted. Next and Send let a Handler
 * go on, and waiting for a grant before starting another Handler fixes which page is older.
 */
#include "http/page_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace ferrova::http {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kBlocked{150};  // long enough to show a wait
constexpr milliseconds kPassed{5000};

// Returns as soon as the count is reached, so kPassed is used up only by a failing test, while a
// check that a page stays blocked takes all of kBlocked. `value` must only grow.
bool Within(milliseconds wait, const std::atomic<int>& value, int wanted) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (value < wanted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  return value >= wanted;
}

// A request on a thread of its own: its ticket expects each size in turn,
// the ones after the first once Next() lets it, then holds its page until
// Send().
class Handler {
 public:
  Handler(PageBudget& budget, std::vector<std::uint64_t> sizes)
      : thread_([this, &budget, sizes] {
          PageBudget::Ticket ticket(budget);
          for (std::uint64_t size : sizes) {
            // allowed_ starts at 1, so the first size passes at once; with one step done the
            // second needs allowed_ to be 2, hence one Next(). steps_ rises only after Expect has
            // returned, so it counts grants, not attempts.
            while (allowed_ <= steps_) {
              std::this_thread::sleep_for(milliseconds(1));
            }
            ticket.Expect(size);
            ++steps_;
          }
          while (!sent_) std::this_thread::sleep_for(milliseconds(1));
        }) {}
  ~Handler() {
    // Without this the join would wait for ever on a thread that holds its page. Once joined, the
    // ticket is destroyed and its bytes are no longer held.
    Send();
    thread_.join();
  }
  // Whether `count` of its sizes were granted within `wait`.
  bool GrantedWithin(milliseconds wait, int count) {
    return Within(wait, steps_, count);
  }
  void Next() { ++allowed_; }
  void Send() {
    allowed_ = 1 << 20;
    sent_ = true;
  }

 private:
  std::atomic<int> allowed_{1};
  std::atomic<int> steps_{0};
  std::atomic<bool> sent_{false};
  // Has to stay the last member: the thread starts as soon as this is initialized and reads the
  // atomics above.
  std::thread thread_;
};

TEST(PageBudgetTest, HoldsWhatEachPageSaysUntilItIsSent) {
  PageBudget budget(100, 10);
  struct Step {
    const char* what;
    std::uint64_t expect_or_built;
    bool built;
    std::uint64_t held;
  } steps[] = {
      {"a small page is not counted", 5, false, 0},
      {"a large one is", 30, false, 30},
      {"and grows by the difference", 50, false, 50},
      {"the built page replaces the guess, down", 40, true, 40},
      {"or up, past the bound, without waiting", 120, true, 120},
      {"a page once counted stays counted when it shrinks", 3, true, 3},
  };
  {
    PageBudget::Ticket ticket(budget);
    for (const Step& step : steps) {
      if (step.built) {
        ticket.Built(step.expect_or_built);
      } else {
        ticket.Expect(step.expect_or_built);
      }
      EXPECT_EQ(budget.HeldBytes(), step.held) << step.what;
    }
  }
  EXPECT_EQ(budget.HeldBytes(), 0u) << "sent: nothing held";
  {
    PageBudget::Ticket ticket(budget);
    ticket.Built(8);  // small and never counted
    EXPECT_EQ(budget.HeldBytes(), 0u);
  }
}

TEST(PageBudgetTest, APageThatWouldPassTheBoundWaitsForEarlierOnesToBeSent) {
  PageBudget budget(100, 10);
  Handler first(budget, {60});
  ASSERT_TRUE(first.GrantedWithin(kPassed, 1));
  Handler second(budget, {30, 60});
  EXPECT_TRUE(second.GrantedWithin(kPassed, 1)) << "60 + 30 fits";
  second.Next();
  EXPECT_FALSE(second.GrantedWithin(kBlocked, 2)) << "60 + 60 does not";
  // The waiting page keeps its 30 and its 60 is not counted yet; once granted, the 60 replaces the
  // 30.
  EXPECT_EQ(budget.HeldBytes(), 90u);
  // Small pages pass whatever is held.
  Handler small(budget, {9});
  EXPECT_TRUE(small.GrantedWithin(kPassed, 1));
  first.Send();
  EXPECT_TRUE(second.GrantedWithin(kPassed, 2));
  EXPECT_EQ(budget.HeldBytes(), 60u);
}

TEST(PageBudgetTest, WhenEveryPageWaitsTheOneHeldLongestGoesOnSoAllAreSent) {
  // Each holds part of the bound and then wants more than is left: were
  // they all to wait for room, none would ever get it.
  PageBudget budget(100, 10);
  std::vector<std::unique_ptr<Handler>> handlers;
  for (int i = 0; i < 4; ++i) {
    handlers.push_back(
        std::make_unique<Handler>(budget, std::vector<std::uint64_t>{25, 80}));
    ASSERT_TRUE(handlers.back()->GrantedWithin(kPassed, 1)) << i;
  }
  for (auto& handler : handlers) handler->Next();
  EXPECT_TRUE(handlers[0]->GrantedWithin(kPassed, 2))
      << "the first holder goes on past the bound";
  EXPECT_EQ(budget.HeldBytes(), 80u + 3 * 25u);
  for (std::size_t i = 1; i < handlers.size(); ++i) {
    EXPECT_FALSE(handlers[i]->GrantedWithin(kBlocked, 2)) << i;
  }
  // Each send leaves only waiting pages, and the oldest goes on: first at 80 + 2 * 25 = 130, then
  // at 80 + 25 = 105, both past the bound, and the last alone at 80. The reset joins the thread
  // before the next turn.
  for (std::size_t i = 0; i + 1 < handlers.size(); ++i) {
    handlers[i]->Send();
    EXPECT_TRUE(handlers[i + 1]->GrantedWithin(kPassed, 2)) << i + 1;
    handlers[i].reset();
  }
  handlers.back().reset();
  EXPECT_EQ(budget.HeldBytes(), 0u);
}

TEST(PageBudgetTest, AYoungerPageDoesNotTakeTheRoomAnOlderOneWaitsFor) {
  PageBudget budget(100, 10);
  Handler sending(budget, {60});
  ASSERT_TRUE(sending.GrantedWithin(kPassed, 1));
  Handler older(budget, {20, 60});
  ASSERT_TRUE(older.GrantedWithin(kPassed, 1));
  older.Next();
  // This check also gives the older page time to start waiting before the younger one arrives.
  ASSERT_FALSE(older.GrantedWithin(kBlocked, 2)) << "60 + 60 is past 100";
  Handler younger(budget, {15});
  EXPECT_FALSE(younger.GrantedWithin(kBlocked, 1))
      << "80 + 15 fits, but the older page waits for that room";
  sending.Send();
  EXPECT_TRUE(older.GrantedWithin(kPassed, 2));
  EXPECT_TRUE(younger.GrantedWithin(kPassed, 1)) << "60 + 15 fits";
}

TEST(PageBudgetTest, APageLargerThanTheWholeBoundGoesAloneAndNeverFails) {
  PageBudget budget(100, 10);
  // With nothing else held, 500 is let through, since no wait could ever make it fit into 100.
  Handler huge(budget, {500});
  EXPECT_TRUE(huge.GrantedWithin(kPassed, 1));
  EXPECT_EQ(budget.HeldBytes(), 500u);
  Handler next(budget, {20});
  EXPECT_FALSE(next.GrantedWithin(kBlocked, 1));
  huge.Send();
  EXPECT_TRUE(next.GrantedWithin(kPassed, 1));
}

}  // namespace
}  // namespace ferrova::http
