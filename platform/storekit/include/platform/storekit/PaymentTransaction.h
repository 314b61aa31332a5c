#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::storekit {

// Where a payment-queue transaction stands, in the store's numbering.
enum class TransactionState : std::int64_t {
  Purchasing = 0,
  Purchased = 1,
  Failed = 2,
  Restored = 3,
  Deferred = 4,
};

// What was asked for.
struct Payment {
  std::string productIdentifier;
  std::int64_t quantity = 1;

  bool operator==(const Payment&) const = default;
};

// One transaction as the payment queue hands it to its observers. A plain
// value.
struct PaymentTransaction {
  TransactionState transactionState = TransactionState::Purchasing;
  // Nothing until the store has assigned one.
  std::optional<std::string> transactionIdentifier;
  Payment payment;
  // Seconds since 1970; nothing while purchasing.
  std::optional<double> transactionDate;
  // The identifier of the transaction a restore or renewal goes back to.
  std::optional<std::string> originalTransactionIdentifier;
  // The store's error code, for a failed transaction.
  std::optional<std::int64_t> errorCode;

  bool operator==(const PaymentTransaction&) const = default;
};

}  // namespace platform::storekit
