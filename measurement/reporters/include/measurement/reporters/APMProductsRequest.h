#pragma once

#include "measurement/foundation/Error.h"

#include "platform/storekit/ProductStore.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace platform {
class DispatchQueue;
}

namespace measurement {

using APMProducts = std::map<std::string, platform::storekit::Product, std::less<>>;
using APMProductIdentifiers = std::set<std::string>;

// Products by identifier, the identifiers the store does not know, or the
// error in place of both.
using APMProductsCompletionHandler =
    std::function<void(std::optional<APMProducts> products,
                       std::optional<APMProductIdentifiers> invalidProductIdentifiers,
                       std::optional<Error> error)>;

// One products request to the store. It keeps itself alive until its one
// answer has been handed on, then lets go of the handler and queue.
class APMProductsRequest : public std::enable_shared_from_this<APMProductsRequest> {
 public:
  // Error code of a request the store cannot make.
  static constexpr std::int64_t kCannotCreateRequestCode = 1;

  // Asks `store` (null: the program's) once; `handler` runs exactly once,
  // asynchronously on `queue`: products with an empty identifier are left
  // out; a store error, or a request the store cannot make (code 1), gives
  // only the error. Nothing happens without a queue or a handler. `queue`
  // and `store` must outlive the answer. Any thread.
  static void requestProductsWithProductIdentifiers(APMProductIdentifiers identifiers,
                                                    platform::DispatchQueue* queue,
                                                    APMProductsCompletionHandler handler,
                                                    platform::storekit::ProductStore* store = nullptr);

  APMProductsRequest(const APMProductsRequest&) = delete;
  APMProductsRequest& operator=(const APMProductsRequest&) = delete;

 private:
  struct Token {};

 public:
  APMProductsRequest(Token, APMProductsCompletionHandler handler);

 private:
  void didAnswer(platform::storekit::ProductsAnswer answer);
  // Drops the handler: an answer arriving after it is ignored.
  void clearInstance();

  APMProductsCompletionHandler handler_;
};

}  // namespace measurement
