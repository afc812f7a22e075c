#include "http/page_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace ferrova::http {
namespace {

using std::chrono::milliseconds;

// Runs Admit(target) on a thread of its own; admitted() tells whether it
// has returned.
class Waiter {
 public:
  Waiter(PageBudget& budget, std::string target)
      : thread_([this, &budget, target] {
          ticket_.emplace(budget.Admit(target));
          admitted_ = true;
          while (!release_) std::this_thread::sleep_for(milliseconds(1));
          ticket_.reset();
        }) {}
  ~Waiter() {
    release_ = true;
    thread_.join();
  }
  // Whether Admit returned within `wait`.
  bool AdmittedWithin(milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!admitted_ && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    return admitted_;
  }
  void Build(std::uint64_t bytes) { ticket_->Built(bytes); }

 private:
  std::optional<PageBudget::Ticket> ticket_;
  std::atomic<bool> admitted_{false};
  std::atomic<bool> release_{false};
  std::thread thread_;
};

constexpr milliseconds kBlocked{150};  // long enough to show a wait
constexpr milliseconds kAdmitted{5000};

TEST(PageBudgetTest, AKnownLargePageWaitsUntilEarlierPagesAreSent) {
  PageBudget budget(100, 10);
  {
    auto first = budget.Admit("/big");  // size not known yet: goes
    first.Built(60);
  }  // sent: its size is remembered
  std::optional<PageBudget::Ticket> held(budget.Admit("/big"));
  held->Built(60);
  EXPECT_EQ(budget.HeldBytes(), 60u);
  Waiter next(budget, "/big");
  EXPECT_FALSE(next.AdmittedWithin(kBlocked)) << "60 + 60 is past 100";
  // Pages under the large size pass whatever is held.
  Waiter small(budget, "/small");
  EXPECT_TRUE(small.AdmittedWithin(kAdmitted));
  held.reset();
  EXPECT_TRUE(next.AdmittedWithin(kAdmitted));
}

TEST(PageBudgetTest, OthersForATargetNotYetSeenWaitForTheFirstOnesSize) {
  PageBudget budget(100, 10);
  std::optional<PageBudget::Ticket> first(budget.Admit("/new"));
  Waiter second(budget, "/new");
  EXPECT_FALSE(second.AdmittedWithin(kBlocked));
  // Another target is not held up.
  Waiter other(budget, "/other");
  EXPECT_TRUE(other.AdmittedWithin(kAdmitted));
  first->Built(5);  // small: the second goes at once
  EXPECT_TRUE(second.AdmittedWithin(kAdmitted));
  EXPECT_EQ(budget.HeldBytes(), 0u);
}

TEST(PageBudgetTest, APageLargerThanTheBoundGoesAloneAndNeverFails) {
  PageBudget budget(100, 10);
  { budget.Admit("/huge").Built(500); }
  std::optional<PageBudget::Ticket> alone(budget.Admit("/huge"));
  EXPECT_EQ(budget.HeldBytes(), 500u);
  alone->Built(500);
  Waiter next(budget, "/huge");
  EXPECT_FALSE(next.AdmittedWithin(kBlocked));
  alone.reset();
  EXPECT_TRUE(next.AdmittedWithin(kAdmitted));
}

TEST(PageBudgetTest, ATicketGivenUpUnbuiltFreesItsReservation) {
  PageBudget budget(100, 10);
  { budget.Admit("/p").Built(80); }
  {
    auto unbuilt = budget.Admit("/p");
    EXPECT_EQ(budget.HeldBytes(), 80u);
  }
  EXPECT_EQ(budget.HeldBytes(), 0u);
  Waiter again(budget, "/p");
  EXPECT_TRUE(again.AdmittedWithin(kAdmitted));
}

}  // namespace
}  // namespace ferrova::http
