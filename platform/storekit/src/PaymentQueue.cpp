/*
 * Keeps a list of observers and tells them of changed transactions on the calling thread, holding
 * the recursive mutex throughout.
 */
#include "platform/storekit/PaymentQueue.h"

#include <algorithm>

namespace platform::storekit {

PaymentQueue& PaymentQueue::defaultQueue() {
  static auto* queue = new PaymentQueue;
  return *queue;
}

void PaymentQueue::addTransactionObserver(PaymentTransactionObserver* observer) {
  if (!observer) return;
  std::lock_guard lock(mutex_);
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void PaymentQueue::removeTransactionObserver(PaymentTransactionObserver* observer) {
  std::lock_guard lock(mutex_);
  // Erasing an observer that was never added does nothing.
  std::erase(observers_, observer);
}

std::size_t PaymentQueue::observerCount() const {
  std::lock_guard lock(mutex_);
  return observers_.size();
}

void PaymentQueue::updateTransactions(const std::vector<PaymentTransaction>& transactions) {
  std::lock_guard lock(mutex_);
  // The copy keeps the loop valid when an observer changes the list during its call; one added in
  // this round is first told at the next update.
  const auto receivers = observers_;
  for (PaymentTransactionObserver* observer : receivers) {
    // One removed by an earlier observer of this round is not told.
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) continue;
    observer->paymentQueueUpdatedTransactions(*this, transactions);
  }
}

}  // namespace platform::storekit
