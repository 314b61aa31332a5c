/*
 * Drops purchases that were already recorded, using an MD5 fingerprint of the transaction
 * identifier that is stored in the measurement database. The public entry schedules the work on
 * the worker queue, where each purchased transaction is fingerprinted and offered to the database,
 * and the survivors then go to the callback on a global queue. Doubt favours the purchase: without
 * a fingerprint or a working database it is kept, and just a confirmed duplicate is removed.
 */
#include "measurement/reporters/APMPurchaseTransactionFilter.h"

#include "measurement/engine/APMDatabase.h"
#include "measurement/engine/APMMeasurement.h"

#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMScheduler.h"
#include "measurement/foundation/APMStringAdditions.h"
#include "measurement/foundation/Error.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/dispatch/GlobalQueue.h"

#include <memory>
#include <string_view>
#include <utility>

namespace measurement {
namespace {

using platform::storekit::PaymentTransaction;
using platform::storekit::TransactionState;

constexpr std::string_view kFilterBlockID = "APMMeasurement:4155";

constexpr std::string_view kTransactionNil = "Transaction is nil";
constexpr std::string_view kIdentifierNil = "Transaction identifier is nil. Code";
constexpr std::string_view kIdentifierEmpty = "Transaction identifier is empty. Code";
constexpr std::string_view kIdentifierZeroes = "Transaction identifier is only zeroes. Code";
constexpr std::string_view kNoFingerprint =
    "Purchase has nil or empty fingerprint. Purchase will not be checked for duplicates. Product "
    "ID";
constexpr std::string_view kFingerprintNotSaved =
    "Failed to save purchase fingerprint. Purchase will not be checked for duplicates. Product ID, "
    "error";
constexpr std::string_view kDuplicate =
    "Purchase is a duplicate and will not be reported. Product ID";

void log(std::int64_t level, std::int64_t code, std::string_view message,
         const LogContexts& contexts = {}) {
  currentMonitor()->logWithLevel(level, code, message, contexts);
}

bool isPurchased(const PaymentTransaction& transaction) {
  return transaction.transactionState == TransactionState::Purchased;
}

}  // namespace

// Returns no value for a null transaction, for one that is not in the purchased state, and for an
// identifier that cannot tell purchases apart. The wrong state is the one case that is not logged,
// since it is ordinary.
std::optional<std::string> transactionFingerprint(const PaymentTransaction* transaction) {
  if (!transaction) {
    log(2, 21014, kTransactionNil);
    return std::nullopt;
  }
  if (!isPurchased(*transaction)) return std::nullopt;
  const auto& identifier = transaction->transactionIdentifier;
  const LogContext errorCode(transaction->errorCode);
  if (!identifier) {
    log(2, 21015, kIdentifierNil, {errorCode});
    return std::nullopt;
  }
  if (identifier->empty()) {
    log(2, 21016, kIdentifierEmpty, {errorCode});
    return std::nullopt;
  }
  // Zeroes and dashes alone carry no identity: "0000-0000" is refused, while "0000-0001" passes
  // because of its final digit.
  if (identifier->find_first_not_of("0-") == std::string::npos) {
    log(2, 21017, kIdentifierZeroes, {errorCode});
    return std::nullopt;
  }
  return apm_MD5String(*identifier);
}

// Transactions in other states are left out of the result altogether, and the order of the rest is
// preserved. The database may be null; each purchase with a fingerprint is then logged as not
// saved and kept.
PaymentTransactions filterPurchaseTransactionsOnWorkerQueue(
    APMDatabase* database, const PaymentTransactions& transactions) {
  PaymentTransactions kept;
  for (const PaymentTransaction& transaction : transactions) {
    if (!isPurchased(transaction)) continue;
    const std::string& productID = transaction.payment.productIdentifier;
    const auto fingerprint = transactionFingerprint(&transaction);
    if (!fingerprint || fingerprint->empty()) {
      log(2, 23139, kNoFingerprint, {LogContext(productID)});
      kept.push_back(transaction);
      continue;
    }
    Error error;
    // Three outcomes: no value means the fingerprint could not be saved, true means it was new,
    // and false means it was already there.
    std::optional<bool> inserted;
    if (database) {
      inserted = database->insertIfNotDuplicatePurchaseFingerprint(*fingerprint, &error);
    } else {
      error = apmErrorWithCode(2, "Measurement database is not open");
    }
    if (!inserted) {
      log(1, 23140, kFingerprintNotSaved, {LogContext(productID), LogContext(error)});
      kept.push_back(transaction);
    } else if (*inserted) {
      kept.push_back(transaction);
    } else {
      log(4, 23141, kDuplicate, {LogContext(productID)});
    }
  }
  return kept;
}

void filterPurchaseTransactions(APMMeasurement& controller, PaymentTransactions transactions,
                                std::function<void(PaymentTransactions)> callback) {
  if (!callback) return;
  // The scheduled block must not keep the controller alive. If the controller is gone by the time
  // the block runs, the callback is never called, so callers cannot count on an answer.
  std::weak_ptr<APMMeasurement> weakController = controller.weak_from_this();
  controller.scheduler().scheduleOnWorkerQueueBlockID(
      kFilterBlockID, [weakController, transactions = std::move(transactions),
                       callback = std::move(callback)]() mutable {
        const auto strongController = weakController.lock();
        if (!strongController) return;
        auto kept = filterPurchaseTransactionsOnWorkerQueue(strongController->database().get(),
                                                            transactions);
        // Leaving the worker queue here keeps a slow callback from holding up the measurement work
        // that shares it.
        platform::globalQueue().async(
            [callback = std::move(callback), kept = std::move(kept)]() mutable {
              callback(std::move(kept));
            });
      });
}

}  // namespace measurement
