#pragma once

#include "platform/storekit/Product.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {
class DispatchQueue;
}

namespace platform::storekit {

// What the store knows of the identifiers asked for.
struct ProductsResponse {
  std::vector<Product> products;
  // Identifiers the store has no product for.
  std::vector<std::string> invalidProductIdentifiers;

  bool operator==(const ProductsResponse&) const = default;
};

// Why the store could not answer.
struct StoreError {
  std::string domain;
  std::int64_t code = 0;
  std::string description;

  bool operator==(const StoreError&) const = default;
};

// The domain of the store's own errors.
inline constexpr std::string_view kStoreErrorDomain = "SKErrorDomain";

using ProductsAnswer = std::variant<ProductsResponse, StoreError>;

// The store's catalogue of in-app products. Thread-safe.
class ProductStore {
 public:
  using Completion = std::function<void(ProductsAnswer answer)>;

  virtual ~ProductStore() = default;

  // Asks for the products of `identifiers`. False when the request cannot
  // be made; then `completion` is never called. Otherwise `completion` runs
  // exactly once, later, on `queue` (never inside this call); a queue that
  // shuts down first drops it. `queue` must outlive the answer.
  virtual bool requestProducts(const std::set<std::string>& identifiers, DispatchQueue& queue,
                               Completion completion) = 0;

  // The program's store. There is no store on this system: it answers every
  // request with no products, each identifier invalid. Never destroyed.
  static ProductStore& defaultStore();
};

}  // namespace platform::storekit
