#include "measurement/reporters/MeasurementReporterServices.h"

#include "measurement/engine/APMMeasurement.h"
#include "measurement/reporters/APMAdExposureReporter.h"
#include "measurement/reporters/APMInAppPurchaseTransactionReporter.h"
#include "measurement/reporters/APMLifetimeValueRecorder.h"
#include "measurement/reporters/APMMeasurementSKAN.h"
#include "measurement/reporters/APMMeasurementSessions.h"
#include "measurement/reporters/APMPurchaseTransactionFilter.h"
#include "measurement/reporters/APMReceipt.h"
#include "measurement/reporters/APMScreenViewReporter.h"
#include "measurement/reporters/APMSessionReporter.h"

#include "platform/foundation/Clock.h"

#include <utility>
#include <vector>

namespace measurement {

namespace {

ReporterEnvironment sessionsOf(const MeasurementReporterServicesEnvironment& environment) {
  ReporterEnvironment sessions = environment.sessions;
  if (!sessions.clock) sessions.clock = environment.clock;
  if (!sessions.configuration) sessions.configuration = environment.configuration;
  return sessions.resolved();
}

APMMeasurementDeepLinksEnvironment deepLinksOf(
    const MeasurementReporterServicesEnvironment& environment) {
  APMMeasurementDeepLinksEnvironment deepLinks = environment.deepLinks;
  const ReporterEnvironment& own = deepLinks.reporters;
  ReporterEnvironment reporters = environment.sessions;
  if (!reporters.clock) reporters.clock = environment.clock;
  if (!reporters.configuration) reporters.configuration = environment.configuration;
  // Its own entries win; what stays empty is the controller's own.
  if (own.configuration) reporters.configuration = own.configuration;
  if (own.handleInternalEventOnWorkerQueue)
    reporters.handleInternalEventOnWorkerQueue = own.handleInternalEventOnWorkerQueue;
  if (own.setUserAttributeOnWorkerQueue)
    reporters.setUserAttributeOnWorkerQueue = own.setUserAttributeOnWorkerQueue;
  deepLinks.reporters = std::move(reporters);
  return deepLinks;
}

}  // namespace

MeasurementReporterServices::MeasurementReporterServices(Environment environment)
    : environment_(std::move(environment)),
      sessions_(sessionsOf(environment_)),
      deepLinks_(deepLinksOf(environment_)),
      purchaseReporter_(environment_.purchaseReporter
                            ? environment_.purchaseReporter
                            : APMInAppPurchaseTransactionReporter::sharedInstance()) {
  screenViewReporter_ = environment_.screenViewReporter;
  if (!screenViewReporter_) {
    APMScreenViewReporter::Environment screens;
    screens.reporters = sessions_;
    screens.adExposureReporter = environment_.adExposureReporter;
    screenViewReporter_ = std::make_shared<APMScreenViewReporter>(std::move(screens));
  }
  // The reporters made here ask this screen-view reporter, not the one of
  // whatever services are installed.
  if (!environment_.sessions.screenViewReporter) {
    sessions_.screenViewReporter = [screens = screenViewReporter_]() -> ScreenViewReporter& {
      return *screens;
    };
  }
}

ScreenViewReporter& MeasurementReporterServices::screenViewReporter() {
  return *screenViewReporter_;
}

bool MeasurementReporterServices::isPurchaseEvent(const APMEvent& event) {
  return APMLifetimeValueRecorder::isPurchaseEvent(event);
}

bool MeasurementReporterServices::recordLifetimeValueToDatabase(APMDatabase& database,
                                                                const APMEvent& event) {
  auto configuration = environment_.configuration ? environment_.configuration() : nullptr;
  if (!configuration) configuration = APMMeasurement::remoteConfig();
  platform::Clock& clock =
      environment_.clock ? *environment_.clock : platform::SystemClock::shared();
  return APMLifetimeValueRecorder::recordLifetimeValueToDatabase(database, event, *configuration,
                                                                 clock.now());
}

bool MeasurementReporterServices::isVersionSameAsOriginalVersion() {
  return environment_.originalVersionMatch ? environment_.originalVersionMatch()
                                           : cachedOriginalVersionMatch();
}

void MeasurementReporterServices::filterPurchaseTransactions(
    APMMeasurement& controller, PaymentTransactions transactions,
    std::function<void(PaymentTransactions)> callback) {
  measurement::filterPurchaseTransactions(controller, std::move(transactions), std::move(callback));
}

void MeasurementReporterServices::paymentQueueUpdatedFilteredTransactions(
    const PaymentTransactions& transactions) {
  purchaseReporter_->paymentQueueUpdatedFilteredTransactions(transactions);
}

void MeasurementReporterServices::logTransaction(const StoreTransaction& transaction) {
  purchaseReporter_->reportTransactionWithProductID(transaction);
}

std::shared_ptr<SessionReporter> MeasurementReporterServices::makeSessionReporter(
    APMPersistedConfig& persistedConfig) {
  APMAdExposureReporter* adExposure = environment_.adExposureReporter
                                          ? environment_.adExposureReporter
                                          : &APMAdExposureReporter::sharedInstance();
  return std::make_shared<APMSessionReporter>(persistedConfig, sessions_, adExposure);
}

void MeasurementReporterServices::reportSessionStart(APMMeasurement& controller, double timestamp,
                                                     bool appInBackground) {
  reportSessionStartOnWorkerQueue(controller, timestamp, appInBackground, sessions_);
}

void MeasurementReporterServices::reportSessionStartWhenSceneWillConnect(
    APMMeasurement& controller) {
  reportSessionStartWhenSceneWillConnectOnWorkerQueue(controller, sessions_);
}

void MeasurementReporterServices::backfillSessionNumber(APMMeasurement& controller) {
  measurement::backfillSessionNumber(controller);
}

std::shared_ptr<APMMeasurementSKAN> MeasurementReporterServices::conversionValues(
    APMMeasurement& controller) {
  std::shared_ptr<APMMeasurementSKAN> found;
  // Dropped outside the lock: an entry's alarms log when they go.
  std::vector<std::shared_ptr<APMMeasurementSKAN>> stale;
  {
    std::lock_guard lock(conversionValuesMutex_);
    for (auto it = conversionValues_.begin(); it != conversionValues_.end();) {
      if (it->second.controller.expired()) {
        stale.push_back(std::move(it->second.state));
        it = conversionValues_.erase(it);
      } else {
        ++it;
      }
    }
    auto& entry = conversionValues_[&controller];
    if (!entry.state) {
      APMMeasurementSKAN::Environment environment;
      environment.reporters = environment_.sessions;
      if (!environment.reporters.clock) environment.reporters.clock = environment_.clock;
      if (!environment.reporters.configuration)
        environment.reporters.configuration = environment_.configuration;
      environment.classes = environment_.classes;
      entry.controller = controller.weak_from_this();
      entry.state = APMMeasurementSKAN::make(controller, std::move(environment));
    }
    found = entry.state;
  }
  return found;
}

void MeasurementReporterServices::fetchSKANCV(APMMeasurement& controller) {
  conversionValues(controller)->fetchSKANCV();
}

void MeasurementReporterServices::maybeFetchSKANCVAfterReachabilityChange(
    APMMeasurement& controller) {
  conversionValues(controller)->maybeFetchSKANCVAfterReachabilityChange();
}

void MeasurementReporterServices::scheduleSKANCVFetchAfterDataUpload(APMMeasurement& controller) {
  conversionValues(controller)->scheduleSKANCVFetchAfterDataUpload();
}

bool MeasurementReporterServices::isInFirstSKANPostbackWindow(APMMeasurement& controller) {
  return conversionValues(controller)->isInFirstSKANPostbackWindow();
}

std::shared_ptr<SearchAdReporter> MeasurementReporterServices::makeSearchAdReporter(
    platform::DispatchQueue& workerQueue, APMPersistedConfig& persistedConfig) {
  APMSearchAdReporter::Environment searchAds = environment_.searchAds;
  searchAds.reporters = sessions_;
  if (!searchAds.classes) searchAds.classes = environment_.classes;
  return APMSearchAdReporter::make(&workerQueue, &persistedConfig, std::move(searchAds));
}

void MeasurementReporterServices::handleStoredURLAfterAppLaunch(
    const platform::plist::Dictionary& launchOptions) {
  deepLinks_.handleStoredURLAfterAppLaunch(launchOptions);
}

bool MeasurementReporterServices::shouldAllowRequestDeferredDeepLink(APMMeasurement& controller) {
  return deepLinks_.shouldAllowRequestDeferredDeepLink(controller);
}

void MeasurementReporterServices::requestDeferredDeepLink(APMMeasurement& controller) {
  deepLinks_.requestDeferredDeepLink(controller);
}

void MeasurementReporterServices::handleNonFirstOpenEventURL(APMMeasurement& controller,
                                                             std::string_view url,
                                                             double eventTimestamp) {
  deepLinks_.handleNonFirstOpenEventURL(controller, url, eventTimestamp);
}

std::optional<std::string> MeasurementReporterServices::deepLinkFromUserActivity(
    const platform::plist::Dictionary& activity) {
  return deepLinks_.deepLinkFromUserActivity(activity);
}

void MeasurementReporterServices::handleOpenURLOnWorkerQueue(
    APMMeasurement& controller, std::string_view url,
    std::optional<std::int64_t> clickTimestampMillis, double eventTimestamp,
    const RawParameters& extraParameters) {
  deepLinks_.handleOpenURLOnWorkerQueue(controller, url, clickTimestampMillis, eventTimestamp,
                                        extraParameters);
}

}  // namespace measurement
