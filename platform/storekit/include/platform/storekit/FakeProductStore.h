#pragma once

#include "platform/storekit/ProductStore.h"

#include <map>
#include <mutex>
#include <optional>

namespace platform::storekit {

// A store whose answers a test sets: the products it knows (other
// identifiers are answered invalid), an error in place of every answer, a
// store that cannot make requests, and a delay before answers, taken from
// the answering queue's clock. Keeps the identifier sets asked for.
// Thread-safe.
class FakeProductStore final : public ProductStore {
 public:
  // Known from now on; replaces a product of the same identifier.
  void setProduct(Product product);
  // Every answer from now on is this error; nothing: answers again.
  void setError(std::optional<StoreError> error);
  void setCannotMakeRequests(bool cannot);
  // Seconds an answer waits on the answering queue's clock; 0 answers at
  // once (still later than the request).
  void setDelay(double seconds);

  // What was asked for, in order; refused requests included.
  std::vector<std::set<std::string>> requests() const;

  bool requestProducts(const std::set<std::string>& identifiers, DispatchQueue& queue,
                       Completion completion) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Product, std::less<>> products_;
  std::optional<StoreError> error_;
  bool cannotMakeRequests_ = false;
  double delay_ = 0;
  std::vector<std::set<std::string>> requests_;
};

}  // namespace platform::storekit
