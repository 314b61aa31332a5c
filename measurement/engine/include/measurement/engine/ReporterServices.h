#pragma once

#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/APMValue.h"

#include "platform/foundation/Plist.h"
#include "platform/storekit/PaymentTransaction.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class DispatchQueue;
}

namespace measurement {

class APMDatabase;
class APMMeasurement;
class APMPersistedConfig;

// What the engine asks of the reporters (sessions, screen views, purchases,
// deep links, store conversion values, search ads, on-device conversion),
// which sit above it. The reporters module implements these interfaces and
// start-up installs them; the defaults at the end of this file serve the
// engine run alone: the app is active on no screen and nothing is reported.

// The process-wide screen-view reporter. Thread-safe.
class ScreenViewReporter {
 public:
  virtual ~ScreenViewReporter() = default;

  virtual bool isAppActive() = 0;
  // "_sn", "_sc" and "_si" of the screen now shown; empty for none.
  virtual RawParameters screenParameters() = 0;
  // A "screen_view" event's parameters, logged at `timestamp`.
  virtual void trackScreenWithParameters(const RawParameters& parameters, double timestamp) = 0;
  // Main thread only.
  virtual void setScreenName(std::optional<std::string> screenName,
                             std::optional<std::string> screenClass) = 0;
};

// The controller's session and engagement reporter.
class SessionReporter {
 public:
  virtual ~SessionReporter() = default;

  virtual void setReportingEnabled(bool enabled) = 0;
  virtual void setTimeoutSessionInterval(double seconds) = 0;
  virtual bool isSessionExpired() = 0;
  virtual void extendSession() = 0;
};

// The controller's search-ad attribution reporter.
class SearchAdReporter {
 public:
  virtual ~SearchAdReporter() = default;

  virtual void setSearchAdReporterEnabled(bool enabled) = 0;
  virtual void start() = 0;
};

// One store transaction as the purchase reporter logs it (dates in seconds
// since 1970).
struct StoreTransaction {
  std::string productID;
  std::string transactionID;
  std::string originalTransactionID;
  std::optional<std::string> webOrderLineItemID;
  // 0 non-consumable, 1 consumable, 2 non-renewing, 3 auto-renewable.
  std::int64_t productType = 0;
  bool isFreeTrial = false;
  bool isIntroductoryOffer = false;
  std::int64_t paymentQuantity = 0;
  double purchaseDate = 0;
  double originalPurchaseDate = 0;
  std::optional<double> subscriptionExpirationDate;
  std::optional<double> cancellationDate;

  bool operator==(const StoreTransaction&) const = default;
};

// The reporters as the engine reaches them. The operations that take the
// controller run on its worker queue; the others are thread-safe.
class ReporterServices {
 public:
  virtual ~ReporterServices() = default;

  virtual ScreenViewReporter& screenViewReporter() = 0;
  virtual std::shared_ptr<SessionReporter> makeSessionReporter(
      APMPersistedConfig& persistedConfig) = 0;
  virtual std::shared_ptr<SearchAdReporter> makeSearchAdReporter(
      platform::DispatchQueue& workerQueue, APMPersistedConfig& persistedConfig) = 0;

  // Sessions.
  virtual void reportSessionStart(APMMeasurement& controller, double timestamp,
                                  bool appInBackground) = 0;
  virtual void reportSessionStartWhenSceneWillConnect(APMMeasurement& controller) = 0;
  // The session of a first open, inside its transaction.
  virtual void reportFirstOpenSessionStart(APMMeasurement& controller, double timestamp) = 0;
  virtual void backfillSessionNumber(APMMeasurement& controller) = 0;

  // Campaign URLs and deep links. `launchOptions` and `activity` are the
  // platform's dictionaries.
  virtual void handleStoredURLAfterAppLaunch(const platform::plist::Dictionary& launchOptions) = 0;
  virtual bool shouldAllowRequestDeferredDeepLink(APMMeasurement& controller) = 0;
  virtual void requestDeferredDeepLink(APMMeasurement& controller) = 0;
  virtual void handleNonFirstOpenEventURL(APMMeasurement& controller, std::string_view url,
                                          double eventTimestamp) = 0;
  virtual std::optional<std::string> deepLinkFromUserActivity(
      const platform::plist::Dictionary& activity) = 0;
  virtual void handleOpenURLOnWorkerQueue(APMMeasurement& controller, std::string_view url,
                                          std::optional<std::int64_t> clickTimestampMillis,
                                          double eventTimestamp,
                                          const RawParameters& extraParameters) = 0;

  // Store conversion values.
  virtual void fetchSKANCV(APMMeasurement& controller) = 0;
  virtual void maybeFetchSKANCVAfterReachabilityChange(APMMeasurement& controller) = 0;
  virtual void scheduleSKANCVFetchAfterDataUpload(APMMeasurement& controller) = 0;
  virtual bool isInFirstSKANPostbackWindow(APMMeasurement& controller) = 0;

  // On-device conversion measurement.
  virtual void resetPSMCounts(APMMeasurement& controller) = 0;
  virtual void checkPSMDependency(APMMeasurement& controller) = 0;
  virtual void maybeDeleteExpiredPSMValue(APMMeasurement& controller) = 0;
  virtual void retrievePSMResponse(APMMeasurement& controller) = 0;
  virtual void setUserData(APMMeasurement& controller,
                           const platform::plist::Dictionary& userData) = 0;

  // Purchases and lifetime value.
  virtual bool isPurchaseEvent(const APMEvent& event) = 0;
  // False fails the event's storage transaction.
  virtual bool recordLifetimeValueToDatabase(APMDatabase& database, const APMEvent& event) = 0;
  virtual void logTransaction(const StoreTransaction& transaction) = 0;
  // Payment-queue updates: the ones not reported before go to `callback`
  // (on a queue of the filter's choosing), which hands them to
  // `paymentQueueUpdatedFilteredTransactions`.
  using PaymentTransactions = std::vector<platform::storekit::PaymentTransaction>;
  virtual void filterPurchaseTransactions(APMMeasurement& controller,
                                          PaymentTransactions transactions,
                                          std::function<void(PaymentTransactions)> callback) = 0;
  virtual void paymentQueueUpdatedFilteredTransactions(const PaymentTransactions& transactions) = 0;

  // Whether the store receipt's original version is the running one.
  virtual bool isVersionSameAsOriginalVersion() = 0;
};

// --- Defaults ---

// Active, on no screen; screen views are dropped.
class DefaultScreenViewReporter final : public ScreenViewReporter {
 public:
  bool isAppActive() override { return true; }
  RawParameters screenParameters() override { return {}; }
  void trackScreenWithParameters(const RawParameters&, double) override {}
  void setScreenName(std::optional<std::string>, std::optional<std::string>) override {}
};

// The reporters module derives from these and replaces what it implements.
class DefaultReporterServices : public ReporterServices {
 public:
  ScreenViewReporter& screenViewReporter() override { return screenViewReporter_; }
  std::shared_ptr<SessionReporter> makeSessionReporter(
      APMPersistedConfig& persistedConfig) override;
  std::shared_ptr<SearchAdReporter> makeSearchAdReporter(
      platform::DispatchQueue& workerQueue, APMPersistedConfig& persistedConfig) override;

  void reportSessionStart(APMMeasurement&, double, bool) override {}
  void reportSessionStartWhenSceneWillConnect(APMMeasurement&) override {}
  void reportFirstOpenSessionStart(APMMeasurement&, double) override {}
  void backfillSessionNumber(APMMeasurement&) override {}

  void handleStoredURLAfterAppLaunch(const platform::plist::Dictionary&) override {}
  bool shouldAllowRequestDeferredDeepLink(APMMeasurement&) override { return false; }
  void requestDeferredDeepLink(APMMeasurement&) override {}
  void handleNonFirstOpenEventURL(APMMeasurement&, std::string_view, double) override {}
  std::optional<std::string> deepLinkFromUserActivity(const platform::plist::Dictionary&) override {
    return std::nullopt;
  }
  void handleOpenURLOnWorkerQueue(APMMeasurement&, std::string_view, std::optional<std::int64_t>,
                                  double, const RawParameters&) override {}

  void fetchSKANCV(APMMeasurement&) override {}
  void maybeFetchSKANCVAfterReachabilityChange(APMMeasurement&) override {}
  void scheduleSKANCVFetchAfterDataUpload(APMMeasurement&) override {}
  bool isInFirstSKANPostbackWindow(APMMeasurement&) override { return false; }

  void resetPSMCounts(APMMeasurement&) override {}
  void checkPSMDependency(APMMeasurement&) override {}
  void maybeDeleteExpiredPSMValue(APMMeasurement&) override {}
  void retrievePSMResponse(APMMeasurement&) override {}
  void setUserData(APMMeasurement&, const platform::plist::Dictionary&) override {}

  bool isPurchaseEvent(const APMEvent&) override { return false; }
  // Nothing to record, so nothing fails.
  bool recordLifetimeValueToDatabase(APMDatabase&, const APMEvent&) override { return true; }
  void logTransaction(const StoreTransaction&) override {}
  // Nothing is reported, so nothing passes.
  void filterPurchaseTransactions(APMMeasurement&, PaymentTransactions,
                                  std::function<void(PaymentTransactions)>) override {}
  void paymentQueueUpdatedFilteredTransactions(const PaymentTransactions&) override {}

  bool isVersionSameAsOriginalVersion() override { return false; }

 private:
  DefaultScreenViewReporter screenViewReporter_;
};

}  // namespace measurement
