/*
 * Checks how PaymentQueue keeps and tells its observers, using recorders that log each call into
 * one shared list. The order of that list shows the order of telling, and a hook in each recorder
 * changes the queue while a round is under way.
 */
#include "platform/storekit/PaymentQueue.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace platform::storekit {
namespace {

class Recorder final : public PaymentTransactionObserver {
 public:
  Recorder(std::string name, std::vector<std::string>& told)
      : name_(std::move(name)), told_(told) {}
  void paymentQueueUpdatedTransactions(
      PaymentQueue& queue, const std::vector<PaymentTransaction>& transactions) override {
    told_.push_back(name_ + ":" + std::to_string(transactions.size()));
    // Runs after the entry is logged, so an observer that removes itself here still leaves a
    // record of that round.
    if (onUpdate) onUpdate(queue);
  }
  std::function<void(PaymentQueue&)> onUpdate;

 private:
  std::string name_;
  std::vector<std::string>& told_;
};

TEST(PaymentQueueTest, ObserversAreToldInOrderUntilRemoved) {
  PaymentQueue queue;
  std::vector<std::string> told;
  Recorder first("first", told);
  Recorder second("second", told);
  queue.addTransactionObserver(&first);
  queue.addTransactionObserver(&second);
  queue.addTransactionObserver(&first);  // kept once
  queue.addTransactionObserver(nullptr);
  EXPECT_EQ(queue.observerCount(), 2u);

  // The first removes the second during the round: the second is not told.
  first.onUpdate = [&](PaymentQueue& q) { q.removeTransactionObserver(&second); };
  queue.updateTransactions({PaymentTransaction{}, PaymentTransaction{}});
  EXPECT_EQ(told, (std::vector<std::string>{"first:2"}));

  first.onUpdate = [&](PaymentQueue& q) { q.removeTransactionObserver(&first); };
  // An empty update still tells the observer, giving "first:0"; it removes itself in that round,
  // so the second call adds nothing.
  queue.updateTransactions({});
  queue.updateTransactions({});
  EXPECT_EQ(told, (std::vector<std::string>{"first:2", "first:0"}));
  EXPECT_EQ(queue.observerCount(), 0u);
}

}  // namespace
}  // namespace platform::storekit
