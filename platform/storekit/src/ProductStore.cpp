/*
 * Provides the default store, which has no products: it hands every identifier back as invalid
 * through the caller's queue and keeps no state between requests.
 */
#include "platform/storekit/ProductStore.h"

#include "platform/dispatch/DispatchQueue.h"

#include <memory>
#include <utility>

namespace platform::storekit {
namespace {

class NoProductStore final : public ProductStore {
 public:
  bool requestProducts(const std::set<std::string>& identifiers, DispatchQueue& queue,
                       Completion completion) override {
    ProductsResponse response;
    response.invalidProductIdentifiers.assign(identifiers.begin(), identifiers.end());
    // The closure owns the response and the completion, so neither depends on the caller's
    // arguments after this returns.
    queue.async([completion = std::move(completion), response = std::move(response)]() mutable {
      if (completion) completion(std::move(response));
    });
    return true;
  }
};

}  // namespace

ProductStore& ProductStore::defaultStore() {
  static auto* store = new NoProductStore;  // never destroyed
  return *store;
}

}  // namespace platform::storekit
