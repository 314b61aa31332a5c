#pragma once

#include "platform/storekit/PaymentTransaction.h"

#include <mutex>
#include <vector>

namespace platform::storekit {

class PaymentQueue;

// Told of transactions that changed on a payment queue.
class PaymentTransactionObserver {
 public:
  virtual ~PaymentTransactionObserver() = default;
  virtual void paymentQueueUpdatedTransactions(
      PaymentQueue& queue, const std::vector<PaymentTransaction>& transactions) = 0;
};

// The store's queue of payment transactions. Nothing on this system makes
// transactions, so updates arrive only through `updateTransactions` (tests,
// or a store bridge). Observers are not owned: one must be removed before
// it is destroyed. Thread-safe; observers are told on the updating thread.
class PaymentQueue {
 public:
  PaymentQueue() = default;
  PaymentQueue(const PaymentQueue&) = delete;
  PaymentQueue& operator=(const PaymentQueue&) = delete;

  // The process's queue; never destroyed.
  static PaymentQueue& defaultQueue();

  // Adding an observer twice keeps it once.
  void addTransactionObserver(PaymentTransactionObserver* observer);
  // Once this returns, the observer is not told again; an update telling it
  // on another thread is waited for. Safe from inside the observer.
  void removeTransactionObserver(PaymentTransactionObserver* observer);
  std::size_t observerCount() const;

  // Tells every observer, in the order they were added.
  void updateTransactions(const std::vector<PaymentTransaction>& transactions);

 private:
  // Held while observers are told, so a removal from another thread waits
  // for the delivery; recursive, so an observer may add or remove itself.
  mutable std::recursive_mutex mutex_;
  std::vector<PaymentTransactionObserver*> observers_;
};

}  // namespace platform::storekit
