/*
 * Remembers the store's answers about product identifiers: the products it delivered and the
 * identifiers it called invalid. A request's answer arrives on the cache's own queue, is stored
 * there, and is then handed to the caller's handler on the queue the caller named; lookups go
 * through the cache's queue synchronously. So by the time a handler runs its answer has been
 * stored, though a later answer may already have pushed it out.
 */
#include "measurement/reporters/APMInAppPurchaseProductCache.h"

#include <string>
#include <utility>

namespace measurement {

APMInAppPurchaseProductCache::APMInAppPurchaseProductCache(Token, Environment environment)
    : store_(environment.store ? environment.store
                               : &platform::storekit::ProductStore::defaultStore()),
      queue_(std::string(kQueueLabel), environment.queueOptions) {}

std::shared_ptr<APMInAppPurchaseProductCache> APMInAppPurchaseProductCache::make(
    Environment environment) {
  return std::make_shared<APMInAppPurchaseProductCache>(Token{}, std::move(environment));
}

std::shared_ptr<APMInAppPurchaseProductCache> APMInAppPurchaseProductCache::sharedInstance() {
  static auto* cache = new std::shared_ptr<APMInAppPurchaseProductCache>(make());  // never destroyed
  return *cache;
}

std::optional<platform::storekit::Product>
APMInAppPurchaseProductCache::cachedProductForProductIdentifier(std::string_view identifier) {
  return queue_.sync([&]() -> std::optional<platform::storekit::Product> {
    auto found = products_.find(identifier);
    if (found == products_.end()) return std::nullopt;
    return found->second;
  });
}

void APMInAppPurchaseProductCache::requestProductsWithProductIdentifiers(
    APMProductIdentifiers identifiers, platform::DispatchQueue* queue,
    APMProductsCompletionHandler handler) {
  // Without a queue or a handler nothing is requested, so a call cannot be used just to fill the
  // cache.
  if (!queue || !handler) return;
  // Held weakly: a request under way does not keep the cache alive, and once the cache is gone the
  // handler is not called.
  std::weak_ptr<APMInAppPurchaseProductCache> weakCache = weak_from_this();
  APMProductsRequest::requestProductsWithProductIdentifiers(
      std::move(identifiers), &queue_,
      [weakCache, queue, handler = std::move(handler)](std::optional<APMProducts> products,
                                                       std::optional<APMProductIdentifiers> invalid,
                                                       std::optional<Error> error) mutable {
        auto cache = weakCache.lock();
        if (!cache) return;
        // Has to come before the moves below, which empty `products` and `invalid`.
        cache->keepAnswer(products, invalid);
        queue->async([handler = std::move(handler), products = std::move(products),
                      invalid = std::move(invalid), error = std::move(error)]() mutable {
          handler(std::move(products), std::move(invalid), std::move(error));
        });
      },
      store_);
}

void APMInAppPurchaseProductCache::keepAnswer(const std::optional<APMProducts>& products,
                                              const std::optional<APMProductIdentifiers>& invalid) {
  if (products) {
    for (const auto& [identifier, product] : *products) products_.insert_or_assign(identifier, product);
  }
  // A refusal takes away a product stored earlier under the same identifier.
  if (invalid) {
    for (const std::string& identifier : *invalid) {
      if (auto found = products_.find(identifier); found != products_.end()) products_.erase(found);
      invalidProductIdentifiers_.insert(identifier);
    }
  }
  // Delivery in turn lifts an earlier refusal. An identifier in both lists of one answer is
  // stored, taken out by the refusal and then cleared of it here, so it ends in neither set.
  if (products) {
    for (const auto& [identifier, product] : *products) {
      if (auto found = invalidProductIdentifiers_.find(identifier);
          found != invalidProductIdentifiers_.end())
        invalidProductIdentifiers_.erase(found);
    }
  }
  // Past the limit everything older goes at once. The limit is not a hard one: an answer larger
  // than it is still kept whole.
  if (products_.size() + invalidProductIdentifiers_.size() <= kMaxEntries) return;
  // The latest answer alone is kept: the caller is about to read it back.
  products_ = products.value_or(APMProducts{});
  // By now `products_` holds this answer's products, or nothing when it brought none; the refusals
  // are cut down the same way.
  invalidProductIdentifiers_.clear();
  if (invalid) invalidProductIdentifiers_.insert(invalid->begin(), invalid->end());
}

std::size_t APMInAppPurchaseProductCache::entryCount() {
  return queue_.sync([this] { return products_.size() + invalidProductIdentifiers_.size(); });
}

bool APMInAppPurchaseProductCache::isInvalidProductIdentifier(std::string_view identifier) {
  return queue_.sync([&] { return invalidProductIdentifiers_.contains(identifier); });
}

}  // namespace measurement
