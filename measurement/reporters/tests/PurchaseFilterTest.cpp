/*
 * Checks how purchases are kept from being reported twice. A transaction in the purchased state is
 * reduced to a fingerprint, and the worker-queue filter looks that up in the database, drops the
 * purchase if it is known and remembers it if not. Purchases that cannot be checked, for want of a
 * fingerprint or of a database, are passed on with a logged code, while transactions in other
 * states are dropped. The last test drives the same filter through a controller and its
 * asynchronous answer.
 */
#include "ReportersFixture.h"

#include "measurement/reporters/APMPurchaseTransactionFilter.h"

#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/MeasurementServices.h"

#include "platform/dispatch/GlobalQueue.h"

#include <gmock/gmock.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

namespace measurement::testing {
namespace {

using platform::storekit::PaymentTransaction;
using platform::storekit::TransactionState;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds a purchase of the same product each time, so transactions differ just by identifier and
// state. No identifier and an empty one are separate cases with separate messages.
PaymentTransaction transaction(std::optional<std::string> identifier,
                               TransactionState state = TransactionState::Purchased) {
  PaymentTransaction result;
  result.transactionState = state;
  result.transactionIdentifier = std::move(identifier);
  result.payment.productIdentifier = "coins";
  return result;
}

class PurchaseFilterTest : public ReportersFixture {};

TEST_F(PurchaseFilterTest, Fingerprints) {
  struct Case {
    std::string name;
    std::optional<PaymentTransaction> transaction;
    std::optional<std::string> fingerprint;
    std::string sampled;  // the fingerprint's messages are silent errors
  };
  // A restored transaction has no fingerprint and logs nothing, as it is simply not of interest,
  // while a purchased one without a usable identifier logs an error. A lone dash counts as only
  // zeroes too: the check is that nothing but zeroes and dashes is present, not that a zero is.
  const Case cases[] = {
      {"purchased", transaction("1000000123"), "afccd9bcc0e95ca4e2f2f0a95a2f0087", ""},
      {"no transaction", std::nullopt, std::nullopt, "1:1E_110100:Transaction is nil"},
      {"not purchased", transaction("1000000123", TransactionState::Restored), std::nullopt, ""},
      {"no identifier", transaction(std::nullopt), std::nullopt,
       "1:1E_110100:Transaction identifier is nil. Code"},
      {"empty identifier", transaction(""), std::nullopt,
       "1:1E_110100:Transaction identifier is empty. Code"},
      {"zeroes and dashes", transaction("0000-0000"), std::nullopt,
       "1:1E_110100:Transaction identifier is only zeroes. Code"},
      {"a dash", transaction("-"), std::nullopt,
       "1:1E_110100:Transaction identifier is only zeroes. Code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The function takes a pointer, with null for no transaction; the pointer goes into the case
    // itself, which outlives the call.
    EXPECT_EQ(transactionFingerprint(c.transaction ? &*c.transaction : nullptr), c.fingerprint);
    EXPECT_EQ(takeSampled(), c.sampled);
  }
}

TEST_F(PurchaseFilterTest, EachPurchaseIsPassedOnOnce) {
  const auto database = openDatabase();
  const auto first = transaction("1000000123");
  const auto unfingerprinted = transaction("0000-0000");
  const auto other = transaction("7");
  // Of these five, the restored one is dropped for its state and the second `first` as a duplicate
  // within the same delivery. The one without a fingerprint stays, which leaves three in their
  // delivered order.
  const PaymentTransactions delivered = {first, transaction("8", TransactionState::Restored),
                                         unfingerprinted, first, other};
  EXPECT_THAT(filterPurchaseTransactionsOnWorkerQueue(database.get(), delivered),
              ElementsAre(first, unfingerprinted, other));
  EXPECT_EQ(takeCodes(), std::vector<std::int64_t>{23141});
  // Silent: 21017 and 23139 for the transaction without fingerprint; the
  // duplicate's 23141 is sampled too.
  EXPECT_THAT(takeSampled(), ::testing::StartsWith("3:"));

  // Fingerprints are kept in the database: a later delivery is dropped too.
  EXPECT_THAT(filterPurchaseTransactionsOnWorkerQueue(database.get(), {other, unfingerprinted}),
              ElementsAre(unfingerprinted));
  // The single code belongs to transaction 7, recorded by the call before. The purchase of zeroes
  // passes a second time, since without a fingerprint it can never be recognized as seen.
  EXPECT_EQ(takeCodes(), std::vector<std::int64_t>{23141});
}

// Without a database nothing can be checked, so nothing is dropped.
TEST_F(PurchaseFilterTest, UncheckedPurchasesAreKept) {
  const auto first = transaction("1000000123");
  EXPECT_THAT(filterPurchaseTransactionsOnWorkerQueue(nullptr, {first, first}),
              ElementsAre(first, first));
  // One code per purchase, and even the repeat within one delivery is kept: duplicates are found
  // through the database alone.
  EXPECT_EQ(takeCodes(), (std::vector<std::int64_t>{23140, 23140}));
}

TEST_F(PurchaseFilterTest, TheControllerAnswersOnTheGlobalQueue) {
  APMAnalytics analytics({openPreferences(APMAnalytics::kSuiteName), &clock,
                          [this]() -> ConsentState& { return configuration.consent(); }});
  APMMeasurement::Environment environment;
  environment.services =
      std::make_shared<const MeasurementServices>(MeasurementServices::defaults());
  environment.persistedConfig = persistedConfig.get();
  environment.identity = [] { return std::shared_ptr<APMIdentity>(); };  // no set-up: no database
  environment.analytics = &analytics;
  environment.sharedPreferences = openPreferences("");
  environment.bundle = makePackage("1.0", {}, "receipt", false);
  environment.container = &container;
  environment.clock = &clock;
  environment.classes = &classes;
  environment.console = &console;
  const auto controller = APMMeasurement::make("1:123:ios:abc", false, false, {}, environment);
  ASSERT_TRUE(controller);

  // Carries the answer from the callback's thread to this one. The callback holds references to
  // locals, so the test must wait for the answer before it returns.
  std::promise<std::pair<PaymentTransactions, bool>> answer;
  const auto first = transaction("1000000123");
  filterPurchaseTransactions(
      *controller, {first, transaction("9", TransactionState::Failed)},
      [&](PaymentTransactions kept) {
        // The queue has to be asked from inside the callback; on the test's own thread the
        // question would say nothing about where the answer arrived.
        answer.set_value({std::move(kept), platform::globalQueue().isCurrent()});
      });
  const auto [kept, onGlobalQueue] = answer.get_future().get();
  EXPECT_THAT(kept, ElementsAre(first));
  EXPECT_TRUE(onGlobalQueue);
  // The code for a missing database shows that the purchase was kept unchecked, not looked up.
  // Contains leaves room for other codes logged while the controller starts.
  EXPECT_THAT(takeCodes(), Contains(23140));
}

}  // namespace
}  // namespace measurement::testing
