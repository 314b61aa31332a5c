/*
 * Answers product requests from settings kept under one mutex. Each request's answer is worked out
 * during the call and only its delivery waits on the queue, so a later change of settings does not
 * affect an answer already on its way.
 */
#include "platform/storekit/FakeProductStore.h"

#include "platform/dispatch/DispatchQueue.h"

#include <utility>

namespace platform::storekit {

void FakeProductStore::setProduct(Product product) {
  std::lock_guard lock(mutex_);
  // Copied out first, because the product itself is moved into the map in the same call.
  std::string identifier = product.productIdentifier;
  products_.insert_or_assign(std::move(identifier), std::move(product));
}

void FakeProductStore::setError(std::optional<StoreError> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

void FakeProductStore::setCannotMakeRequests(bool cannot) {
  std::lock_guard lock(mutex_);
  cannotMakeRequests_ = cannot;
}

void FakeProductStore::setDelay(double seconds) {
  std::lock_guard lock(mutex_);
  delay_ = seconds;
}

std::vector<std::set<std::string>> FakeProductStore::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakeProductStore::requestProducts(const std::set<std::string>& identifiers,
                                       DispatchQueue& queue, Completion completion) {
  ProductsAnswer answer;
  double delay = 0;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(identifiers);
    // The request is already recorded by now; the completion is dropped without being called.
    if (cannotMakeRequests_) return false;
    delay = delay_;
    if (error_) {
      answer = *error_;
    } else {
      ProductsResponse response;
      // A set iterates in sorted order, so both lists come out sorted: with only "b" known, asking
      // for "a" and "b" gives product "b" and invalid "a".
      for (const std::string& identifier : identifiers) {
        auto found = products_.find(identifier);
        if (found != products_.end()) {
          response.products.push_back(found->second);
        } else {
          response.invalidProductIdentifiers.push_back(identifier);
        }
      }
      answer = std::move(response);
    }
  }
  // The queue holds the answer, so a queue that goes first takes it along.
  auto deliver = [completion = std::move(completion), answer = std::move(answer)]() mutable {
    if (completion) completion(std::move(answer));
  };
  if (delay > 0) {
    queue.asyncAfter(delay, std::move(deliver));
  } else {
    queue.async(std::move(deliver));
  }
  return true;
}

}  // namespace platform::storekit
