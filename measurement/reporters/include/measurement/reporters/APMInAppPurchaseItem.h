#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace measurement {

// One in-app purchase record of the store receipt. Dates stay in the
// receipt's text form ("2024-03-05T10:20:30Z"); a field the record lacks, or
// whose bytes are not text of its kind, is nothing.
struct APMInAppPurchaseItem {
  std::optional<std::string> productID;
  std::optional<std::string> transactionID;
  std::optional<std::string> originalTransactionID;
  std::optional<std::string> purchaseDateIA5String;
  std::optional<std::string> originalPurchaseDateIA5String;
  std::optional<std::string> subscriptionExpirationDateIA5String;
  std::optional<std::string> cancellationDateIA5String;
  // Nothing for 0.
  std::optional<std::uint64_t> webOrderLineItemID;
  // 0 non-consumable, 1 consumable, 2 non-renewing subscription, 3 counted
  // as a subscription.
  std::optional<std::int64_t> purchaseType;
  bool freeTrial = false;
  bool introductoryOffer = false;

  bool operator==(const APMInAppPurchaseItem&) const = default;
};

}  // namespace measurement
