/*
 * Turns store purchases into internal events with price, currency and a deduplication ID.
 * Purchases come in as payment-queue transactions or as a single store transaction; both roads
 * move to the reporter's queue, take the product from the product cache or request it, read the
 * receipt's records and end in report(). There purchaseEvent() builds the parameters and
 * classify() decides from the records whether the purchase is plain, a renewal, a trial turned
 * paid or invalid, which picks the event's name. The records list is shared under a mutex, so the
 * steps work on copies of it. Blocks hold the reporter weakly: work still waiting when it goes is
 * dropped.
 */
#include "measurement/reporters/APMInAppPurchaseTransactionReporter.h"

#include "measurement/reporters/APMInAppPurchaseProductCache.h"
#include "measurement/reporters/APMReceipt.h"
#include "measurement/reporters/ReporterEnvironment.h"

#include "measurement/foundation/APMDecimal.h"
#include "measurement/foundation/APMEnvironment.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMStringAdditions.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/dispatch/GlobalQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/storekit/StoreDateFormatter.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <utility>

namespace measurement {
namespace {

using platform::storekit::PaymentTransaction;
using platform::storekit::Product;
using platform::storekit::StoreDateFormatter;
using platform::storekit::TransactionState;

constexpr std::string_view kOrigin = kOriginAuto;

constexpr std::string_view kPurchaseEvent = kEventInAppPurchase;
constexpr std::string_view kInvalidPurchaseEvent = "_iapx";
constexpr std::string_view kRenewalEvent = kEventSubscriptionRenew;
constexpr std::string_view kConversionEvent = kEventSubscriptionConvert;

constexpr std::string_view kProductIDParameter = "product_id";
// Money is given in micros: `price` for one unit, `value` for the whole quantity.
constexpr std::string_view kPriceParameter = "price";
constexpr std::string_view kValueParameter = kParamValue;
constexpr std::string_view kQuantityParameter = "quantity";
constexpr std::string_view kCurrencyParameter = kParamCurrency;
constexpr std::string_view kProductNameParameter = "product_name";
constexpr std::string_view kDeduplicationParameter = kParamDeduplicationID;
constexpr std::string_view kSubscriptionParameter = kParamSubscription;
constexpr std::string_view kFreeTrialParameter = "free_trial";
constexpr std::string_view kDiscountedParameter = "price_is_discounted";
constexpr std::string_view kOriginalPriceParameter = "original_price";
constexpr std::string_view kSandboxParameter = "sandbox";

// Purchase types of the receipt.
constexpr std::int64_t kNonConsumable = 0;
constexpr std::int64_t kConsumable = 1;
constexpr std::int64_t kNonRenewingSubscription = 2;
constexpr std::int64_t kSubscription = 3;

void log(std::int64_t level, std::int64_t code, std::string_view message,
         const LogContexts& contexts = {}) {
  currentMonitor()->logWithLevel(level, code, message, contexts);
}

void logVerbose(std::int64_t code, std::string_view message) { log(8, code, message); }

bool isEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }

// Two missing IDs do not count as the same, so a record without IDs is not taken for an original
// purchase.
bool sameIDs(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a && b && *a == *b;
}

// Both present, non-empty and different.
bool differingIDs(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return !isEmpty(a) && !isEmpty(b) && *a != *b;
}

std::optional<double> recordDate(const APMInAppPurchaseItem& record) {
  if (!record.purchaseDateIA5String) return std::nullopt;
  return StoreDateFormatter::dateFromString(*record.purchaseDateIA5String);
}

// In whole seconds, as the receipt's dates are.
std::optional<double> normalisedDate(std::optional<double> date) {
  // Through the receipt's text form and back, so that the result can be compared with a record's
  // parsed date by plain equality.
  auto text = APMInAppPurchaseTransactionReporter::ia5StringFromDate(date);
  return text ? StoreDateFormatter::dateFromString(*text) : std::nullopt;
}

// `amount` × `factor` in micros, truncated toward zero; an amount that does
// not fit a 64-bit integer is left out rather than wrapped.
std::optional<std::int64_t> micros(const APMDecimal& amount, std::int64_t factor,
                                   std::string_view parameter) {
  // A price of 4.99 with a factor of 3 becomes 14.97 and then 14970000. Multiplying as a decimal
  // first avoids rounding the single price.
  auto scaled = amount.multipliedByInt64(factor);
  if (scaled) scaled = scaled->multipliedByPowerOf10(6);
  std::optional<std::int64_t> result = scaled ? scaled->truncatedInt64() : std::nullopt;
  if (!result) {
    log(8, 40028, "Purchase amount is out of range and will not be reported. Parameter",
        {LogContext(std::string(parameter))});
  }
  return result;
}

std::optional<APMDecimal> priceOf(const std::optional<std::string>& text) {
  return text ? APMDecimal::fromString(*text) : std::nullopt;
}

void setInt(RawParameters& parameters, std::string_view name, std::int64_t value) {
  parameters.insert_or_assign(std::string(name), RawValue(APMValue::initWithInt64(value)));
}

void setOptionalInt(RawParameters& parameters, std::string_view name,
                    std::optional<std::int64_t> value) {
  // No value removes the parameter, so an amount that is out of range cannot leave an earlier one
  // in its place; purchaseEvent() then gives no event, as price and value are both required.
  if (value) {
    setInt(parameters, name, *value);
  } else {
    parameters.erase(std::string(name));
  }
}

// What the receipt says of the purchase, besides the money.
struct Classification {
  // Reported under the invalid purchase's name; parameters are still filled in.
  bool invalid = false;
  bool subscription = false;
  bool freeTrial = false;
  bool priceIsDiscounted = false;
  // At most one of `renewal` and `conversion` is set, and neither together with `invalid`.
  bool renewal = false;
  bool conversion = false;
  // Set: no further parameters at all.
  bool bare = false;
  // None leaves the parameter out; -1 is reported as it is, for a record without an original
  // transaction ID.
  std::optional<std::int64_t> deduplicationID;
};

// Picks this product's records, lets the latest decide the kind of purchase, then finds the record
// bought at the transaction's date and reads the details from that one. Each way of being invalid
// returns early, before the renewal check at the end.
Classification classify(const APMPurchaseFacts& facts, const std::string& productID,
                        const std::vector<APMInAppPurchaseItem>& records) {
  Classification result;
  const auto& t = facts.transactionID;
  const auto& o = facts.originalTransactionID;

  // This product's records, oldest first; records whose date does not
  // read count as the oldest.
  struct Dated {
    // Points into `records`, which outlives this list.
    const APMInAppPurchaseItem* record;
    std::optional<double> date;
  };
  std::vector<Dated> purchases;
  for (const auto& record : records) {
    if (record.productID == productID) purchases.push_back({&record, recordDate(record)});
  }
  // An empty optional sorts before any date. Stable, so records of the same date keep the list's
  // order and the last of them counts as the latest.
  std::stable_sort(purchases.begin(), purchases.end(),
                   [](const Dated& a, const Dated& b) { return a.date < b.date; });

  if (purchases.empty()) {
    logVerbose(40020, "Transaction missing in receipt will be reported as invalid");
    result.invalid = true;
    return result;
  }
  const APMInAppPurchaseItem& latest = *purchases.back().record;
  // A record without a type is handled as non-consumable.
  const std::int64_t type = latest.purchaseType.value_or(kNonConsumable);
  // A non-consumable is bought once, so an ID other than the original's means it was restored or
  // bought again.
  if (type == kNonConsumable && differingIDs(t, o)) {
    logVerbose(40005, "Restore/repurchase of non-consumable item will be reported as invalid");
    result.invalid = true;
    return result;
  }
  // A web order line item ID marks a subscription whatever the type says.
  const bool subscriptionLike = type == kNonRenewingSubscription || type == kSubscription ||
                                latest.webOrderLineItemID.has_value();
  const bool single = purchases.size() == 1;
  const bool same = sameIDs(latest.transactionID, latest.originalTransactionID);
  // With one record that is no subscription the date is not compared: the record is taken to be
  // this transaction's.
  if (single && !subscriptionLike) {
    if (same) {
      if (type == kConsumable) {
        logVerbose(40021, "Transaction of consumable item will be reported");
      } else {
        logVerbose(40022, "Transaction of non-consumable item will be reported");
      }
      result.deduplicationID = APMInAppPurchaseTransactionReporter::purchaseDeduplicationID(
          latest.originalTransactionID, std::nullopt, productID);
    } else {
      logVerbose(40007,
                 "Transaction with mismatched transaction ID and original transaction ID will be "
                 "reported as consumable");
      // Still reported as a plain purchase, but without a deduplication ID.
      result.bare = true;
    }
    return result;
  }

  // The record of this very transaction: the one bought at its date.
  const auto date = normalisedDate(facts.transactionDate);
  std::vector<std::size_t> matching;
  for (std::size_t i = 0; i < purchases.size(); ++i) {
    // The check on `date` matters: two empty optionals compare equal, so a transaction without a
    // date would otherwise match the records without one.
    if (date && purchases[i].date == date) matching.push_back(i);
  }
  // Several records of a product that is no subscription go on without a match; they are handled
  // with the empty record below.
  if (matching.empty() && subscriptionLike) {
    logVerbose(40023, "Subscription transaction missing in receipt will be reported as invalid");
    result.invalid = result.subscription = true;
    return result;
  }
  // Two records of the same second cannot be told apart, so neither is used.
  if (matching.size() >= 2) {
    logVerbose(40024,
               "Subscription transaction with duplicate transaction date will be reported as "
               "invalid");
    result.invalid = result.subscription = true;
    return result;
  }
  // The matching record's entry; one past the end when none matches.
  const std::size_t index = matching.empty() ? purchases.size() : matching.front();
  const APMInAppPurchaseItem* match = index < purchases.size() ? purchases[index].record : nullptr;
  // Lets the code below read `m` without a null check. Its IDs are missing, so no ID comparison
  // holds and the deduplication ID is -1.
  const APMInAppPurchaseItem none;
  const APMInAppPurchaseItem& m = match ? *match : none;

  // Set for a paid or introductory period only: a free trial stays a purchase event and is not
  // looked at as a renewal.
  bool renewalMarker = false;
  if (type == kNonRenewingSubscription) {
    result.subscription = true;
    result.deduplicationID = APMInAppPurchaseTransactionReporter::purchaseDeduplicationID(
        m.originalTransactionID, std::nullopt, productID);
    logVerbose(40025, "Transaction of non-renewing subscription will be reported");
  } else {
    // True for the first transaction, whose ID is the original one. Later periods carry the first
    // one's ID as their original and are told by the event's name instead.
    result.subscription = sameIDs(m.originalTransactionID, m.transactionID);
    // The periods of a subscription share the original transaction ID; the web order line item ID
    // tells them apart, so each gets its own deduplication ID.
    result.deduplicationID = APMInAppPurchaseTransactionReporter::purchaseDeduplicationID(
        m.originalTransactionID, m.webOrderLineItemID, productID);
    if (m.freeTrial) {
      result.freeTrial = true;
      // A trial whose transaction differs from the original is invalid, yet keeps `freeTrial` and
      // the deduplication ID set above, so the event still carries a price of zero.
      if (differingIDs(t, o)) {
        logVerbose(40011,
                   "Repurchase of free-trial auto-renewable subscription will be reported as "
                   "invalid");
        result.invalid = true;
        return result;
      }
      logVerbose(40009, "Transaction of free-trial auto-renewable subscription will be reported");
      logVerbose(40010, "Transaction of auto-renewable subscription renewal will be reported");
    } else if (m.introductoryOffer) {
      result.priceIsDiscounted = true;
      renewalMarker = true;
      logVerbose(40018, "Transaction of introductory offer will be reported");
      logVerbose(40010, "Transaction of auto-renewable subscription renewal will be reported");
    } else {
      logVerbose(40008, "Transaction of auto-renewable subscription will be reported");
      renewalMarker = true;
    }
  }

  // A renewal follows an earlier record; one that follows a free trial is
  // the trial turned paid.
  if (renewalMarker && !sameIDs(m.originalTransactionID, m.transactionID)) {
    // With the records trial, paid, paid in order of date, the second is a conversion, as the
    // trial stands right before it, and the third a renewal. A first record whose IDs differ has
    // nothing before it and counts as a renewal.
    const APMInAppPurchaseItem* previous =
        index < purchases.size() && index > 0 ? purchases[index - 1].record : nullptr;
    if (previous && previous->freeTrial) {
      result.conversion = true;
    } else {
      result.renewal = true;
    }
  }
  return result;
}

// Zeroes what is charged for a free period, keeping the full price.
void applyFreePeriod(RawParameters& parameters, std::optional<std::int64_t> price) {
  // A price of 9990000 moves to `original_price` and leaves `price` 0. Without a price both stay
  // unset, and purchaseEvent() gives no event.
  if (price) {
    setInt(parameters, kOriginalPriceParameter, *price);
    setInt(parameters, kPriceParameter, 0);
  }
  // Zeroed only where present: adding it would let a purchase with a quantity below one pass the
  // check for required parameters.
  if (parameters.contains(kValueParameter)) setInt(parameters, kValueParameter, 0);
  setInt(parameters, kDiscountedParameter, 1);
}

}  // namespace

APMInAppPurchaseTransactionReporter::APMInAppPurchaseTransactionReporter(Token,
                                                                         Environment environment)
    : environment_(std::move(environment)),
      productCache_(environment_.productCache ? environment_.productCache
                                              : APMInAppPurchaseProductCache::sharedInstance()),
      queue_(environment_.queue ? *environment_.queue : platform::globalQueue()) {
  // A hook given by the caller stays; otherwise events take the process's own road.
  if (!environment_.logInternalEvent) {
    environment_.logInternalEvent = ReporterEnvironment{}.resolved().logInternalEvent;
  }
}

std::shared_ptr<APMInAppPurchaseTransactionReporter> APMInAppPurchaseTransactionReporter::make(
    Environment environment) {
  return std::make_shared<APMInAppPurchaseTransactionReporter>(Token{}, std::move(environment));
}

std::shared_ptr<APMInAppPurchaseTransactionReporter>
APMInAppPurchaseTransactionReporter::sharedInstance() {
  static auto* reporter =
      new std::shared_ptr<APMInAppPurchaseTransactionReporter>(make());  // never destroyed
  return *reporter;
}

std::optional<std::string> APMInAppPurchaseTransactionReporter::ia5StringFromDate(
    std::optional<double> date) {
  return date ? StoreDateFormatter::stringFromDate(*date) : std::nullopt;
}

std::int64_t APMInAppPurchaseTransactionReporter::purchaseDeduplicationID(
    const std::optional<std::string>& originalTransactionID,
    std::optional<std::uint64_t> webOrderLineItemID, const std::optional<std::string>& productID) {
  // Without both IDs a hash would not identify a purchase, so they share the fixed value -1.
  if (isEmpty(originalTransactionID) || isEmpty(productID)) return -1;
  std::string bytes = *originalTransactionID;
  // The parts are joined without a separator: "1000", 42 and "pro" hash the bytes "100042pro".
  // Order and form must stay as they are, or the same purchase gets another ID than before.
  if (webOrderLineItemID) bytes += std::to_string(*webOrderLineItemID);
  bytes += *productID;
  return apm_64LSBMD5(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Fills in the full price first, then what the records say, then replaces the amounts where a
// discount applies, and picks the name last. Gives nothing without a product, a product ID or one
// of the required parameters.
std::optional<APMPurchaseEvent> APMInAppPurchaseTransactionReporter::purchaseEvent(
    const APMPurchaseFacts& facts, const std::vector<APMInAppPurchaseItem>& records,
    bool sandboxReceipt) {
  if (!facts.product) {
    logVerbose(40026, "IAP Transaction cannot be created from nil product");
    return std::nullopt;
  }
  const Product& product = *facts.product;
  if (product.productIdentifier.empty()) {
    logVerbose(40027, "IAP Transaction cannot be created from empty or nil product ID");
    return std::nullopt;
  }

  RawParameters parameters;
  parameters.emplace(std::string(kProductIDParameter), RawValue(product.productIdentifier));
  const auto price = priceOf(product.price);
  std::optional<std::int64_t> priceMicros;
  if (price) {
    // Kept beside the parameter, since a discount later replaces `price` and this becomes
    // `original_price`.
    priceMicros = micros(*price, 1, kPriceParameter);
    setOptionalInt(parameters, kPriceParameter, priceMicros);
    // A quantity below one buys nothing: no value, so no event.
    if (facts.quantity > 0) {
      setOptionalInt(parameters, kValueParameter, micros(*price, facts.quantity, kValueParameter));
      setInt(parameters, kQuantityParameter, facts.quantity);
    }
  }
  if (!isEmpty(product.currencyCode)) {
    parameters.emplace(std::string(kCurrencyParameter),
                       RawValue(*product.currencyCode));
  }
  if (!isEmpty(product.localizedTitle)) {
    parameters.emplace(std::string(kProductNameParameter),
                       RawValue(*product.localizedTitle));
  }
  // Only noted: the purchase is still classified, but a missing or empty ID counts as differing
  // from no other, so it cannot show a restore.
  if (isEmpty(facts.transactionID)) logVerbose(40003, "Transaction ID cannot be nil or empty.");

  const Classification classification = classify(facts, product.productIdentifier, records);
  if (!classification.bare) {
    if (classification.deduplicationID)
      setInt(parameters, kDeduplicationParameter, *classification.deduplicationID);
    if (classification.subscription) setInt(parameters, kSubscriptionParameter, 1);
    if (classification.freeTrial) setInt(parameters, kFreeTrialParameter, 1);
    if (classification.priceIsDiscounted) setInt(parameters, kDiscountedParameter, 1);
  }

  // What was charged when a discount applies.
  if (classification.freeTrial) {
    // Zeroes `price` and `value` whatever offer the product lists.
    applyFreePeriod(parameters, priceMicros);
  } else if (classification.priceIsDiscounted && product.introductoryPrice) {
    const auto& discount = *product.introductoryPrice;
    // The record says an introductory offer applied, the product says what it costs: one that is
    // free is handled like a trial.
    if (discount.paymentMode == platform::storekit::DiscountPaymentMode::FreeTrial) {
      applyFreePeriod(parameters, priceMicros);
    } else if (auto discounted = priceOf(discount.price)) {
      // A full price of 9.99, an offer of 4.99 and a quantity of 2 give `original_price` 9990000,
      // `price` 4990000 and `value` 9980000. An offer whose price does not read leaves the full
      // amounts in place.
      if (priceMicros) setInt(parameters, kOriginalPriceParameter, *priceMicros);
      setOptionalInt(parameters, kPriceParameter, micros(*discounted, 1, kPriceParameter));
      if (facts.quantity > 0) {
        setOptionalInt(parameters, kValueParameter,
                       micros(*discounted, facts.quantity, kValueParameter));
      }
    }
  }

  for (std::string_view required :
       {kPriceParameter, kValueParameter, kCurrencyParameter, kProductIDParameter}) {
    // Presence is what counts, so the zero amounts of a free period pass. An unreadable price, an
    // amount out of range, a quantity below one or a missing currency ends here.
    if (!parameters.contains(required)) return std::nullopt;
  }

  APMPurchaseEvent event{std::string(kPurchaseEvent), std::move(parameters)};
  if (classification.invalid) {
    event.name = kInvalidPurchaseEvent;
    if (sandboxReceipt) setInt(event.parameters, kSandboxParameter, 1);
  }
  // classify() sets at most one of invalid, renewal and conversion, so these assignments do not
  // override each other.
  if (classification.renewal) event.name = kRenewalEvent;
  if (classification.conversion) event.name = kConversionEvent;
  return event;
}

void APMInAppPurchaseTransactionReporter::parsePurchasedItemsFromReceipt() { refreshRecords(); }

std::vector<APMInAppPurchaseItem> APMInAppPurchaseTransactionReporter::purchasedItems() {
  std::lock_guard lock(recordsMutex_);
  return records_;
}

// Replaces the shared list when the receipt parses and gives back a copy. A missing, empty or
// unreadable receipt leaves the list as it was. `fallback`, when given, is added if no record has
// its transaction ID.
std::vector<APMInAppPurchaseItem> APMInAppPurchaseTransactionReporter::refreshRecords(
    const APMInAppPurchaseItem* fallback) {
  // Read outside the lock: the file may be slow, the list must not be.
  std::optional<std::vector<APMInAppPurchaseItem>> parsed;
  if (auto receipt = readAppStoreReceipt(environment_.bundle.get()); receipt && !receipt->empty()) {
    parsed = parseReceiptASN1Set(
        std::span(reinterpret_cast<const std::uint8_t*>(receipt->data()), receipt->size()));
  }
  if (parsed) log(7, 21028, "Parsed purchase items from receipt");
  std::lock_guard lock(recordsMutex_);
  if (parsed) records_ = std::move(*parsed);
  // Compares the optionals themselves, so a fallback without an ID counts as present when some
  // record has none either.
  if (fallback && std::none_of(records_.begin(), records_.end(), [&](const auto& record) {
        return record.transactionID == fallback->transactionID;
      })) {
    // At the front, so among records of the same date the receipt's own sort after it. It stays in
    // the list until the next parse or clearing.
    records_.insert(records_.begin(), *fallback);
  }
  return records_;
}

void APMInAppPurchaseTransactionReporter::report(const APMPurchaseFacts& facts,
                                                 const std::vector<APMInAppPurchaseItem>& records) {
  // The sandbox answer shows up in the event only when the purchase is invalid.
  auto event = purchaseEvent(facts, records, APMAEU::isASRS(environment_.bundle.get()));
  if (!event) return;
  environment_.logInternalEvent(kOrigin, event->name, event->parameters);
}

// Keeps the purchased transactions that name a product, and asks the store once for the products
// the cache lacks before reporting them together.
void APMInAppPurchaseTransactionReporter::paymentQueueUpdatedFilteredTransactions(
    const PaymentTransactions& transactions) {
  PaymentTransactions taken;
  APMProductIdentifiers missing;
  for (const PaymentTransaction& transaction : transactions) {
    // Transactions in other states are passed over.
    if (transaction.transactionState != TransactionState::Purchased) continue;
    const std::string& identifier = transaction.payment.productIdentifier;
    if (identifier.empty()) continue;
    taken.push_back(transaction);
    // The set is asked first, which spares a second wait on the cache's queue for an identifier
    // already known to be missing.
    if (!missing.contains(identifier) && !productCache_->cachedProductForProductIdentifier(identifier))
      missing.insert(identifier);
  }
  if (taken.empty()) return;
  std::weak_ptr<APMInAppPurchaseTransactionReporter> weakReporter = weak_from_this();
  // Even with every product cached the work moves to the queue, as reporting reads the receipt
  // file.
  if (missing.empty()) {
    queue_.async([weakReporter, taken = std::move(taken)] {
      if (auto reporter = weakReporter.lock()) reporter->reportTransactionsFromArray(taken);
    });
    return;
  }
  productCache_->requestProductsWithProductIdentifiers(
      std::move(missing), &queue_,
      [weakReporter, taken = std::move(taken)](std::optional<APMProducts> products,
                                               std::optional<APMProductIdentifiers>,
                                               std::optional<Error> error) {
        auto reporter = weakReporter.lock();
        if (!reporter) return;
        // An error is passed over when some products came along with it. A transaction whose
        // product is still unknown then gets no event from purchaseEvent().
        if (error && (!products || products->empty())) {
          log(1, 21027, "Cannot request product information. Error", {LogContext(*error)});
          return;
        }
        reporter->reportTransactionsFromArray(taken, products.value_or(APMProducts{}));
      });
}

void APMInAppPurchaseTransactionReporter::reportTransactionsFromArray(
    const PaymentTransactions& transactions, const APMProducts& answered) {
  // One reading of the receipt serves the whole batch. This is a copy, so another report changing
  // `records_` meanwhile does not disturb it.
  const auto records = refreshRecords();
  for (const PaymentTransaction& transaction : transactions) {
    const std::string& identifier = transaction.payment.productIdentifier;
    APMPurchaseFacts facts;
    // The cache comes first, then the answer just received: the cache may have dropped these
    // products for a later answer by now.
    facts.product = productCache_->cachedProductForProductIdentifier(identifier);
    if (!facts.product) {
      if (auto found = answered.find(identifier); found != answered.end()) facts.product = found->second;
    }
    facts.quantity = transaction.payment.quantity;
    facts.transactionID = transaction.transactionIdentifier;
    facts.originalTransactionID = transaction.originalTransactionIdentifier;
    facts.transactionDate = transaction.transactionDate;
    // The record is looked up by date in classify(), so `transactionDate` decides which of a
    // product's records describes this transaction.
    report(facts, records);
  }
  // Empties the shared list once the batch is done. Requests still waiting in reportOnQueue() hold
  // their own copy and are not affected.
  std::lock_guard lock(recordsMutex_);
  records_.clear();
}

void APMInAppPurchaseTransactionReporter::reportTransactionWithProductID(
    const StoreTransaction& transaction) {
  std::weak_ptr<APMInAppPurchaseTransactionReporter> weakReporter = weak_from_this();
  // The transaction is copied into the block, as the caller's may be gone when it runs.
  queue_.async([weakReporter, transaction] {
    if (auto reporter = weakReporter.lock()) reporter->reportOnQueue(transaction);
  });
}

// Writes the transaction up as a receipt record of its own, so that classify() finds one even when
// the receipt does not list it yet, then reports at once or after a product request.
void APMInAppPurchaseTransactionReporter::reportOnQueue(const StoreTransaction& transaction) {
  if (transaction.productID.empty()) {
    logVerbose(40027, "IAP Transaction cannot be created from empty or nil product ID");
    return;
  }
  APMInAppPurchaseItem fields;
  fields.productID = transaction.productID;
  fields.transactionID = transaction.transactionID;
  fields.originalTransactionID = transaction.originalTransactionID;
  // In the receipt's text form, since recordDate() reads dates back from text.
  fields.purchaseDateIA5String = ia5StringFromDate(transaction.purchaseDate);
  fields.originalPurchaseDateIA5String = ia5StringFromDate(transaction.originalPurchaseDate);
  fields.subscriptionExpirationDateIA5String =
      ia5StringFromDate(transaction.subscriptionExpirationDate);
  fields.cancellationDateIA5String = ia5StringFromDate(transaction.cancellationDate);
  if (transaction.webOrderLineItemID) {
    const std::string& text = *transaction.webOrderLineItemID;
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text has to be a number: "12a" stops early and is left out, as are 0, an empty
    // text and a number beyond 64 bits. This matters because a line item ID that is set makes the
    // purchase a subscription.
    if (error == std::errc() && end == text.data() + text.size() && number != 0)
      fields.webOrderLineItemID = number;
  }
  fields.purchaseType = transaction.productType;
  fields.freeTrial = transaction.isFreeTrial;
  fields.introductoryOffer = transaction.isIntroductoryOffer;
  // A receipt record with the same transaction ID wins over `fields`, which is then not added.
  const auto records = refreshRecords(&fields);

  APMPurchaseFacts facts;
  facts.quantity = transaction.paymentQuantity;
  facts.transactionID = transaction.transactionID;
  facts.originalTransactionID = transaction.originalTransactionID;
  facts.transactionDate = normalisedDate(transaction.purchaseDate);

  // Assigns and tests in one step: a cached product is reported right away, on this queue.
  if ((facts.product = productCache_->cachedProductForProductIdentifier(transaction.productID))) {
    report(facts, records);
    return;
  }
  std::weak_ptr<APMInAppPurchaseTransactionReporter> weakReporter = weak_from_this();
  // Facts and records go along as copies, so the answer is classified by the receipt as it was
  // read above.
  productCache_->requestProductsWithProductIdentifiers(
      {transaction.productID}, &queue_,
      [weakReporter, facts, records, productID = transaction.productID](
          std::optional<APMProducts> products, std::optional<APMProductIdentifiers>,
          std::optional<Error> error) mutable {
        auto reporter = weakReporter.lock();
        if (!reporter) return;
        // Unlike the batch road, an empty answer ends here even without an error, and is logged
        // with an empty context.
        if (!products || products->empty()) {
          log(1, 21027, "Cannot request product information. Error",
              {error ? LogContext(*error) : LogContext()});
          return;
        }
        auto found = products->find(productID);
        // One product was asked for, so an answer under another key falls back on its first entry;
        // the check above makes sure there is one.
        facts.product = found != products->end() ? found->second : products->begin()->second;
        reporter->report(facts, records);
      });
}

}  // namespace measurement
