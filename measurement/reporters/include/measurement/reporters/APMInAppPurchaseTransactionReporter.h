#pragma once

#include "measurement/engine/ReporterServices.h"
#include "measurement/reporters/APMInAppPurchaseItem.h"
#include "measurement/reporters/APMProductsRequest.h"

#include "measurement/foundation/APMValue.h"

#include "platform/storekit/PaymentTransaction.h"
#include "platform/storekit/Product.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Bundle;
class DispatchQueue;
}  // namespace platform

namespace measurement {

class APMInAppPurchaseProductCache;

// One purchase as it is reported.
struct APMPurchaseFacts {
  // Nothing: the store did not tell the product.
  std::optional<platform::storekit::Product> product;
  std::int64_t quantity = 0;
  std::optional<std::string> transactionID;
  std::optional<std::string> originalTransactionID;
  // Seconds since 1970.
  std::optional<double> transactionDate;
};

// The event a purchase becomes.
struct APMPurchaseEvent {
  std::string name;
  RawParameters parameters;
};

struct APMInAppPurchaseTransactionReporterEnvironment {
  // Where events go; empty: the running controller's front controller.
  std::function<void(std::string_view origin, std::string_view name,
                     const RawParameters& parameters)>
      logInternalEvent;
  // The package whose store receipt is read; null: the main one.
  std::shared_ptr<const platform::Bundle> bundle;
  // Null: the process's.
  std::shared_ptr<APMInAppPurchaseProductCache> productCache;
  // Runs the reports and takes the product answers; null: the default
  // global queue. Must outlive the reporter's work.
  platform::DispatchQueue* queue = nullptr;
};

// Turns the app's store purchases into "_iap" events ("_iapx" when the
// store receipt does not confirm them, "_assr" for a subscription renewal,
// "_assc" for a free trial turned paid), with the price and value in micros
// and the receipt's classification. Products come from the product cache;
// those it lacks are asked of the store, a batch's missing ones in one
// request.
//
// Reports run on the reporter's queue and never wait for a block of it.
// The receipt's purchase records are kept in one list under a lock: each
// report works on the copy it read, so batches and single transactions may
// run together. Thread-safe.
class APMInAppPurchaseTransactionReporter
    : public std::enable_shared_from_this<APMInAppPurchaseTransactionReporter> {
 public:
  using Environment = APMInAppPurchaseTransactionReporterEnvironment;
  using PaymentTransactions = std::vector<platform::storekit::PaymentTransaction>;

  static std::shared_ptr<APMInAppPurchaseTransactionReporter> make(Environment environment = {});
  // The process's, made on first use.
  static std::shared_ptr<APMInAppPurchaseTransactionReporter> sharedInstance();

  APMInAppPurchaseTransactionReporter(const APMInAppPurchaseTransactionReporter&) = delete;
  APMInAppPurchaseTransactionReporter& operator=(const APMInAppPurchaseTransactionReporter&) =
      delete;

  // Payment-queue transactions not reported before: the purchased ones
  // with a product identifier are reported once their products are known.
  // Any thread.
  void paymentQueueUpdatedFilteredTransactions(const PaymentTransactions& transactions);

  // One report per transaction, the receipt read once; `answered` are
  // products just answered by the store, for those the cache no longer
  // holds. Drops the record list at the end. Reporter's queue.
  void reportTransactionsFromArray(const PaymentTransactions& transactions,
                                   const APMProducts& answered = {});

  // A transaction given field by field. When the receipt lacks it, a
  // record made of the fields is put in front of the list. Any thread.
  void reportTransactionWithProductID(const StoreTransaction& transaction);

  // Reads the store receipt's purchase records into the list; a receipt
  // that cannot be read keeps the list as it is. Any thread.
  void parsePurchasedItemsFromReceipt();
  // The record list (tests).
  std::vector<APMInAppPurchaseItem> purchasedItems();

  // "2024-03-05T10:20:30Z"; nothing for nothing.
  static std::optional<std::string> ia5StringFromDate(std::optional<double> date);

  // The event of one purchase against the receipt's records; nothing when
  // it is not to be reported. Pure but for its log lines.
  static std::optional<APMPurchaseEvent> purchaseEvent(const APMPurchaseFacts& facts,
                                                       const std::vector<APMInAppPurchaseItem>& records,
                                                       bool sandboxReceipt);

  // "_did": the low 64 bits of the MD5 of the original transaction ID, the
  // web order line item ID in decimal and the product ID; -1 when either ID
  // is missing or empty.
  static std::int64_t purchaseDeduplicationID(const std::optional<std::string>& originalTransactionID,
                                              std::optional<std::uint64_t> webOrderLineItemID,
                                              const std::optional<std::string>& productID);

 private:
  struct Token {};

 public:
  APMInAppPurchaseTransactionReporter(Token, Environment environment);

 private:
  // Reads the receipt into the list and answers a copy; `fallback` is put
  // in front first when no record has its transaction ID.
  std::vector<APMInAppPurchaseItem> refreshRecords(const APMInAppPurchaseItem* fallback = nullptr);
  void report(const APMPurchaseFacts& facts, const std::vector<APMInAppPurchaseItem>& records);
  void reportOnQueue(const StoreTransaction& transaction);

  Environment environment_;
  std::shared_ptr<APMInAppPurchaseProductCache> productCache_;
  platform::DispatchQueue& queue_;

  std::mutex recordsMutex_;
  std::vector<APMInAppPurchaseItem> records_;
};

}  // namespace measurement
