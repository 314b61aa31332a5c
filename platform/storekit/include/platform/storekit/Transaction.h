#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::storekit {

// One verified purchase as the store's newer interface reports it, after
// the fact rather than through the payment queue. A plain value; dates in
// seconds since 1970.
struct Transaction {
  // The product's kind as the store names it; the store may add kinds.
  struct ProductType {
    static constexpr std::string_view kConsumable = "consumable";
    static constexpr std::string_view kNonConsumable = "nonConsumable";
    static constexpr std::string_view kNonRenewable = "nonRenewable";
    static constexpr std::string_view kAutoRenewable = "autoRenewable";
  };
  // The offer the purchase was made under; the store may add kinds and
  // payment modes, so both stay the store's names.
  struct Offer {
    static constexpr std::string_view kIntroductory = "introductory";
    static constexpr std::string_view kPromotional = "promotional";
    static constexpr std::string_view kFreeTrial = "freeTrial";
    static constexpr std::string_view kPayAsYouGo = "payAsYouGo";
    static constexpr std::string_view kPayUpFront = "payUpFront";

    std::string type;
    std::optional<std::string> paymentMode;

    bool operator==(const Offer&) const = default;
  };

  std::string productID;
  // The store's IDs are unsigned 64-bit numbers.
  std::uint64_t id = 0;
  std::uint64_t originalID = 0;
  std::optional<std::string> webOrderLineItemID;
  std::string productType;
  // Known to the store from system version 17.2 on.
  std::optional<Offer> offer;
  std::int64_t purchasedQuantity = 1;
  double purchaseDate = 0;
  double originalPurchaseDate = 0;
  std::optional<double> expirationDate;
  std::optional<double> revocationDate;

  bool operator==(const Transaction&) const = default;
};

}  // namespace platform::storekit
