#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::storekit {

// How an introductory offer is paid, in the store's numbering.
enum class DiscountPaymentMode : std::int64_t {
  PayAsYouGo = 0,
  PayUpFront = 1,
  FreeTrial = 2,
};

// A reduced price a product is first offered at.
struct ProductDiscount {
  // Decimal text in the currency's units ("0.49"); nothing when the store
  // gives no price.
  std::optional<std::string> price;
  DiscountPaymentMode paymentMode = DiscountPaymentMode::PayAsYouGo;

  bool operator==(const ProductDiscount&) const = default;
};

// What the store tells about a product that can be bought in the app. Money
// stays decimal text: platform code knows no number type for it, callers
// parse it with their own. A plain value.
struct Product {
  std::string productIdentifier;
  // Decimal text in the currency's units ("0.99"); nothing when the store
  // gives no price.
  std::optional<std::string> price;
  // ISO 4217 code of the price's locale ("EUR"), when it has one.
  std::optional<std::string> currencyCode;
  std::optional<std::string> localizedTitle;
  std::optional<ProductDiscount> introductoryPrice;

  bool operator==(const Product&) const = default;
};

}  // namespace platform::storekit
