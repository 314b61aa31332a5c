#pragma once

#include "platform/storekit/PaymentTransaction.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace measurement {

class APMDatabase;
class APMMeasurement;

using PaymentTransactions = std::vector<platform::storekit::PaymentTransaction>;

// The key by which a purchased transaction is reported once: the MD5 of its
// identifier as 32 lower-case hex digits. Nothing for no transaction
// (21014), one not purchased (silently), and an identifier that is missing
// (21015), empty (21016) or made of "0" and "-" only (21017).
std::optional<std::string> transactionFingerprint(
    const platform::storekit::PaymentTransaction* transaction);

// The purchased transactions, in order, without those already reported
// (23141): each new fingerprint is stored in the database. A transaction
// without fingerprint (23139), or whose fingerprint cannot be stored
// (23140; no database counts as such), is kept unchecked rather than lost.
// Worker queue only.
PaymentTransactions filterPurchaseTransactionsOnWorkerQueue(
    APMDatabase* database, const PaymentTransactions& transactions);

// Filters on the controller's worker queue and hands what is kept to
// `callback` on the global queue, also when nothing is. Nothing happens for
// an empty callback, or once the controller is gone. Any thread.
void filterPurchaseTransactions(APMMeasurement& controller, PaymentTransactions transactions,
                                std::function<void(PaymentTransactions)> callback);

}  // namespace measurement
