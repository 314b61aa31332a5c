#pragma once

#include "measurement/engine/ReporterServices.h"
#include "measurement/reporters/APMMeasurementDeepLinks.h"
#include "measurement/reporters/APMMeasurementPSM.h"
#include "measurement/reporters/APMSearchAdReporter.h"
#include "measurement/reporters/PerControllerState.h"
#include "measurement/reporters/ReporterEnvironment.h"

#include <functional>
#include <memory>

namespace platform {
class ClassRegistry;
class Clock;
}  // namespace platform

namespace measurement {

class APMAdExposureReporter;
class APMInAppPurchaseTransactionReporter;
class APMMeasurementSKAN;
class APMScreenViewReporter;
class RemoteConfig;

struct MeasurementReporterServicesEnvironment {
  // The configuration whose lifetime-value limit applies; empty: the shared
  // controller's (APMMeasurement::remoteConfig()).
  std::function<std::shared_ptr<RemoteConfig>()> configuration;
  // Stamps lifetime values; null: the process's clock. Must outlive the
  // services.
  platform::Clock* clock = nullptr;
  // Whether the receipt's original version is the running one; empty:
  // cachedOriginalVersionMatch().
  std::function<bool()> originalVersionMatch;
  // The sessions' and ad exposure's collaborators; an empty clock or
  // configuration there takes the two above.
  ReporterEnvironment sessions;
  // Switched with the session reporter; null: the process's.
  APMAdExposureReporter* adExposureReporter = nullptr;
  // The screen-view reporter answered; null: one of its own over
  // `sessions` (start-up gives APMScreenViewReporter::sharedInstance(), the
  // one the view controllers reach).
  std::shared_ptr<APMScreenViewReporter> screenViewReporter;
  // Where the store's ad-network services and the attribution token source
  // are looked up; null: the process's registry. Must outlive the services.
  const platform::ClassRegistry* classes = nullptr;
  // The search-ad reporter's collaborators; its `reporters` are the
  // sessions' ones above, its registry `classes` above when it names none.
  APMSearchAdReporterEnvironment searchAds;
  // The campaign links' collaborators; its `reporters` are the sessions'
  // ones above, but for the configuration and worker-queue entries it names.
  APMMeasurementDeepLinksEnvironment deepLinks;
  // Reports the store's purchases; null: the process's.
  std::shared_ptr<APMInAppPurchaseTransactionReporter> purchaseReporter;
  // On-device conversion's collaborators; its `reporters` are the sessions'
  // ones above, its registry `classes` above when it names none.
  APMMeasurementPSMEnvironment onDeviceConversion;
};

// The reporters as far as this module implements them: sessions and
// engagement, search-ad attribution, purchases and their lifetime value, the store
// receipt's original version, the store conversion values, campaign
// links with the deferred deep link and on-device conversion. The rest
// keeps the engine's defaults. Start-up installs it as the measurement
// services' `reporters`. Thread-safe as the interface says.
class MeasurementReporterServices : public DefaultReporterServices {
 public:
  using Environment = MeasurementReporterServicesEnvironment;

  explicit MeasurementReporterServices(Environment environment = {});

  bool isPurchaseEvent(const APMEvent& event) override;
  bool recordLifetimeValueToDatabase(APMDatabase& database, const APMEvent& event) override;
  bool isVersionSameAsOriginalVersion() override;
  // Transactions not reported before, answered on a global queue.
  void filterPurchaseTransactions(APMMeasurement& controller, PaymentTransactions transactions,
                                  std::function<void(PaymentTransactions)> callback) override;
  // Purchases reported by the purchase reporter.
  void paymentQueueUpdatedFilteredTransactions(const PaymentTransactions& transactions) override;
  void logTransaction(const StoreTransaction& transaction) override;
  APMInAppPurchaseTransactionReporter& purchaseReporter() { return *purchaseReporter_; }

  // Screens named by the application's screen views.
  ScreenViewReporter& screenViewReporter() override;
  std::shared_ptr<SessionReporter> makeSessionReporter(
      APMPersistedConfig& persistedConfig) override;
  void reportSessionStart(APMMeasurement& controller, double timestamp,
                          bool appInBackground) override;
  void reportSessionStartWhenSceneWillConnect(APMMeasurement& controller) override;
  void reportFirstOpenSessionStart(APMMeasurement& controller, double timestamp) override;
  void backfillSessionNumber(APMMeasurement& controller) override;

  // Store conversion values, kept per controller (worker queue).
  void fetchSKANCV(APMMeasurement& controller) override;
  void maybeFetchSKANCVAfterReachabilityChange(APMMeasurement& controller) override;
  void scheduleSKANCVFetchAfterDataUpload(APMMeasurement& controller) override;
  bool isInFirstSKANPostbackWindow(APMMeasurement& controller) override;
  // The controller's conversion-value state, made on first use.
  std::shared_ptr<APMMeasurementSKAN> conversionValues(APMMeasurement& controller);

  std::shared_ptr<SearchAdReporter> makeSearchAdReporter(
      platform::DispatchQueue& workerQueue, APMPersistedConfig& persistedConfig) override;

  // Campaign links and the deferred deep link.
  void handleStoredURLAfterAppLaunch(const platform::plist::Dictionary& launchOptions) override;
  bool shouldAllowRequestDeferredDeepLink(APMMeasurement& controller) override;
  void requestDeferredDeepLink(APMMeasurement& controller) override;
  void handleNonFirstOpenEventURL(APMMeasurement& controller, std::string_view url,
                                  double eventTimestamp) override;
  std::optional<std::string> deepLinkFromUserActivity(
      const platform::plist::Dictionary& activity) override;
  void handleOpenURLOnWorkerQueue(APMMeasurement& controller, std::string_view url,
                                  std::optional<std::int64_t> clickTimestampMillis,
                                  double eventTimestamp,
                                  const RawParameters& extraParameters) override;
  const APMMeasurementDeepLinks& deepLinks() const { return deepLinks_; }

  // On-device conversion, kept per controller (worker queue).
  void resetPSMCounts(APMMeasurement& controller) override;
  void checkPSMDependency(APMMeasurement& controller) override;
  void maybeDeleteExpiredPSMValue(APMMeasurement& controller) override;
  void retrievePSMResponse(APMMeasurement& controller) override;
  void setUserData(APMMeasurement& controller,
                   const platform::plist::Dictionary& userData) override;
  // The controller's on-device conversion state, made on first use.
  std::shared_ptr<APMMeasurementPSM> onDeviceConversion(APMMeasurement& controller);

 private:
  const Environment environment_;
  ReporterEnvironment sessions_;
  std::shared_ptr<APMScreenViewReporter> screenViewReporter_;
  APMMeasurementDeepLinks deepLinks_;
  std::shared_ptr<APMInAppPurchaseTransactionReporter> purchaseReporter_;

  PerControllerState<APMMeasurementSKAN> conversionValues_;
  PerControllerState<APMMeasurementPSM> onDeviceConversions_;
};

}  // namespace measurement
