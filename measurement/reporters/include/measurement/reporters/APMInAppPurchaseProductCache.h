#pragma once

#include "measurement/reporters/APMProductsRequest.h"

#include "platform/dispatch/SerialQueue.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace measurement {

struct APMInAppPurchaseProductCacheEnvironment {
  // Where products are asked for; null: the program's store. Must outlive
  // the cache's requests.
  platform::storekit::ProductStore* store = nullptr;
  // The cache queue's clock and console.
  platform::QueueOptions queueOptions;
};

// Store products by identifier and the identifiers the store did not know,
// at most 100 entries together: an answer that would make more replaces the
// lot, so a long-running app never grows the cache without bound. Both are
// touched only on the cache's own serial queue. Thread-safe.
class APMInAppPurchaseProductCache
    : public std::enable_shared_from_this<APMInAppPurchaseProductCache> {
 public:
  using Environment = APMInAppPurchaseProductCacheEnvironment;
  static constexpr std::string_view kQueueLabel = "org.pellor.measurement.iap-cache";
  static constexpr std::size_t kMaxEntries = 100;

  static std::shared_ptr<APMInAppPurchaseProductCache> make(Environment environment = {});
  // The process's, over the program's store; made on first use.
  static std::shared_ptr<APMInAppPurchaseProductCache> sharedInstance();

  APMInAppPurchaseProductCache(const APMInAppPurchaseProductCache&) = delete;
  APMInAppPurchaseProductCache& operator=(const APMInAppPurchaseProductCache&) = delete;

  // Waits for the cache queue; not from a block of that queue's answers.
  std::optional<platform::storekit::Product> cachedProductForProductIdentifier(
      std::string_view identifier);

  // Asks the store for `identifiers` and keeps the answer; then `handler`
  // gets it asynchronously on `queue`. Nothing happens without a queue or a
  // handler, nor once the cache is gone. `queue` must outlive the answer.
  void requestProductsWithProductIdentifiers(APMProductIdentifiers identifiers,
                                             platform::DispatchQueue* queue,
                                             APMProductsCompletionHandler handler);

  // Products and invalid identifiers held (tests). Waits for the queue.
  std::size_t entryCount();
  bool isInvalidProductIdentifier(std::string_view identifier);
  platform::DispatchQueue& queue() { return queue_; }

 private:
  struct Token {};

 public:
  APMInAppPurchaseProductCache(Token, Environment environment);

 private:
  // Cache queue only.
  void keepAnswer(const std::optional<APMProducts>& products,
                  const std::optional<APMProductIdentifiers>& invalid);

  platform::storekit::ProductStore* const store_;
  APMProducts products_;
  std::set<std::string, std::less<>> invalidProductIdentifiers_;
  // Declared last: destroyed first, while the fields its blocks reach exist.
  platform::SerialQueue queue_;
};

}  // namespace measurement
