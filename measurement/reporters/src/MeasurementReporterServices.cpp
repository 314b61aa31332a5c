/*
 * Ties the reporters together behind one services object that the measurement controller calls.
 * The constructor settles the collaborators once: a resolved environment for the session work, a
 * merged one for deep links, and a screen-view reporter that is given or made here. Calls are then
 * forwarded, either to objects held for the lifetime of the services or to ones looked up by
 * controller, as for conversion values and on-device conversion. Entries named by a collaborator's
 * own environment generally take precedence over the shared ones.
 */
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

namespace measurement {

namespace {

// The sessions' collaborators as given, with the services' clock and
// configuration where they name none; what stays empty is the process's
// (or the controller's) own.
ReporterEnvironment givenSessionsOf(const MeasurementReporterServicesEnvironment& environment) {
  // Works on a copy, so environment_ keeps showing which entries were really given; the
  // constructor relies on that later.
  ReporterEnvironment sessions = environment.sessions;
  if (!sessions.clock) sessions.clock = environment.clock;
  if (!sessions.configuration) sessions.configuration = environment.configuration;
  return sessions;
}

// Unlike givenSessionsOf, this fills the entries left empty with defaults, so its result can no
// longer tell a given entry from a default one.
ReporterEnvironment sessionsOf(const MeasurementReporterServicesEnvironment& environment) {
  return givenSessionsOf(environment).resolved();
}

// The configuration is taken from the deep links' own entry first, then from the sessions, then
// from the services.
APMMeasurementDeepLinksEnvironment deepLinksOf(
    const MeasurementReporterServicesEnvironment& environment) {
  APMMeasurementDeepLinksEnvironment deepLinks = environment.deepLinks;
  // A reference into deepLinks, which is why the merged result is built in a separate variable and
  // moved in at the end: assigning earlier would overwrite the entries still to be read.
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

// `base` with every entry `own` names.
ReporterEnvironment overlaid(ReporterEnvironment base, const ReporterEnvironment& own) {
  // An empty entry in own leaves base's value standing, so an entry that was not set erases
  // nothing.
  if (own.clock) base.clock = own.clock;
  if (own.mainQueue) base.mainQueue = own.mainQueue;
  if (own.notificationCenter) base.notificationCenter = own.notificationCenter;
  if (own.processInfo) base.processInfo = own.processInfo;
  if (own.configuration) base.configuration = own.configuration;
  if (own.screenViewReporter) base.screenViewReporter = own.screenViewReporter;
  if (own.logInternalEvent) base.logInternalEvent = own.logInternalEvent;
  if (own.setInternalUserProperty) base.setInternalUserProperty = own.setInternalUserProperty;
  if (own.setUserAttributeOnWorkerQueue)
    base.setUserAttributeOnWorkerQueue = own.setUserAttributeOnWorkerQueue;
  if (own.handleInternalEventOnWorkerQueue)
    base.handleInternalEventOnWorkerQueue = own.handleInternalEventOnWorkerQueue;
  return base;
}

}  // namespace

// The later members are built from environment_, not from the parameter, which has been moved from
// by then. environment_ must therefore be declared before them in the class.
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
    // Handed over before the override below, so the screen-view reporter made here does not
    // receive a hook that returns itself. Such a hook would own the reporter it is stored in and
    // keep it alive forever.
    screens.reporters = sessions_;
    screens.adExposureReporter = environment_.adExposureReporter;
    screenViewReporter_ = std::make_shared<APMScreenViewReporter>(std::move(screens));
  }
  // The reporters made here ask this screen-view reporter, not the one of
  // whatever services are installed.
  if (!environment_.sessions.screenViewReporter) {
    // The condition looks at the environment as given, since sessions_ already had this entry
    // filled by resolved(). The lambda holds its own shared_ptr, so the screen-view reporter lives
    // as long as a copy of this hook does.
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

// The event is handled with the configuration and clock given to the services, falling back to the
// process's own.
bool MeasurementReporterServices::recordLifetimeValueToDatabase(APMDatabase& database,
                                                                const APMEvent& event) {
  auto configuration = environment_.configuration ? environment_.configuration() : nullptr;
  // Covers both a hook that was not given and one that returned null.
  if (!configuration) configuration = APMMeasurement::remoteConfig();
  platform::Clock& clock =
      environment_.clock ? *environment_.clock : platform::SystemClock::shared();
  return APMLifetimeValueRecorder::recordLifetimeValueToDatabase(database, event, *configuration,
                                                                 clock.now());
}

// A given match function replaces the cached answer completely; the two are not combined.
bool MeasurementReporterServices::isVersionSameAsOriginalVersion() {
  return environment_.originalVersionMatch ? environment_.originalVersionMatch()
                                           : cachedOriginalVersionMatch();
}

void MeasurementReporterServices::filterPurchaseTransactions(
    APMMeasurement& controller, PaymentTransactions transactions,
    std::function<void(PaymentTransactions)> callback) {
  // The qualification matters: without it the name would find this member, which would call itself
  // without end.
  measurement::filterPurchaseTransactions(controller, std::move(transactions), std::move(callback));
}

void MeasurementReporterServices::paymentQueueUpdatedFilteredTransactions(
    const PaymentTransactions& transactions) {
  purchaseReporter_->paymentQueueUpdatedFilteredTransactions(transactions);
}

// Hands one transaction straight to the purchase reporter, the same object that receives the
// filtered queue updates.
void MeasurementReporterServices::logTransaction(const StoreTransaction& transaction) {
  purchaseReporter_->reportTransactionWithProductID(transaction);
}

// The reporter has to be owned by a shared_ptr, because its timer and its foreground session start
// use weak_from_this() and shared_from_this(). The ad exposure reporter is passed as a plain
// pointer, so it must outlive the reporter made here.
std::shared_ptr<SessionReporter> MeasurementReporterServices::makeSessionReporter(
    APMPersistedConfig& persistedConfig) {
  APMAdExposureReporter* adExposure = environment_.adExposureReporter
                                          ? environment_.adExposureReporter
                                          : &APMAdExposureReporter::sharedInstance();
  return std::make_shared<APMSessionReporter>(persistedConfig, sessions_, adExposure);
}

// Uses the same sessions_ as makeSessionReporter, so both judge by the same clock, configuration
// and screen-view reporter.
void MeasurementReporterServices::reportSessionStart(APMMeasurement& controller, double timestamp,
                                                     bool appInBackground) {
  reportSessionStartOnWorkerQueue(controller, timestamp, appInBackground, sessions_);
}

void MeasurementReporterServices::reportSessionStartWhenSceneWillConnect(
    APMMeasurement& controller) {
  reportSessionStartWhenSceneWillConnectOnWorkerQueue(controller, sessions_);
}

void MeasurementReporterServices::reportFirstOpenSessionStart(APMMeasurement& controller, double timestamp) {
  reportFirstOpenSessionStartOnWorkerQueue(controller, timestamp, sessions_);
}

void MeasurementReporterServices::backfillSessionNumber(APMMeasurement& controller) {
  // Qualified for the same reason as in filterPurchaseTransactions: the unqualified name would
  // call this member again.
  measurement::backfillSessionNumber(controller);
}

// The factory captures by reference, so it may run only during the call to get and must not be
// kept for later.
std::shared_ptr<APMMeasurementSKAN> MeasurementReporterServices::conversionValues(
    APMMeasurement& controller) {
  return conversionValues_.get(controller, [&] {
    APMMeasurementSKAN::Environment environment;
    // Takes the entries as given rather than sessions_, so that empty ones stay empty and the
    // controller's own can be used for them.
    environment.reporters = givenSessionsOf(environment_);
    environment.classes = environment_.classes;
    return APMMeasurementSKAN::make(controller, std::move(environment));
  });
}

// This and the following conversion value calls go through conversionValues() each time instead of
// keeping the object, so the controller passed in decides which one answers.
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

// The worker queue and the settings are passed on by address, so the caller has to keep both in
// place while the search ad reporter uses them.
std::shared_ptr<SearchAdReporter> MeasurementReporterServices::makeSearchAdReporter(
    platform::DispatchQueue& workerQueue, APMPersistedConfig& persistedConfig) {
  APMSearchAdReporter::Environment searchAds = environment_.searchAds;
  // Replaces the reporters in the search ad environment outright, whereas the classes below are
  // filled in only when empty.
  searchAds.reporters = sessions_;
  if (!searchAds.classes) searchAds.classes = environment_.classes;
  return APMSearchAdReporter::make(&workerQueue, &persistedConfig, std::move(searchAds));
}

// The deep link calls go to a single deepLinks_ object whatever the controller; those that need a
// controller pass it along.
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

// As in conversionValues(), the factory captures by reference and must run before get returns.
std::shared_ptr<APMMeasurementPSM> MeasurementReporterServices::onDeviceConversion(
    APMMeasurement& controller) {
  return onDeviceConversions_.get(controller, [&] {
    APMMeasurementPSM::Environment environment = environment_.onDeviceConversion;
    // Precedence runs from the on-device conversion's own entries to the sessions' and then to the
    // services' clock and configuration. overlaid returns a new value, so reading
    // environment.reporters while assigning to it is fine.
    environment.reporters = overlaid(givenSessionsOf(environment_), environment.reporters);
    if (!environment.classes) environment.classes = environment_.classes;
    return APMMeasurementPSM::make(controller, std::move(environment));
  });
}

// Like the calls after it, this one reaches its object through onDeviceConversion(), which makes
// the object first if there is none to return yet.
void MeasurementReporterServices::resetPSMCounts(APMMeasurement& controller) {
  onDeviceConversion(controller)->resetPSMCounts();
}

void MeasurementReporterServices::checkPSMDependency(APMMeasurement& controller) {
  onDeviceConversion(controller)->checkPSMDependencyOnWorkerQueue();
}

void MeasurementReporterServices::maybeDeleteExpiredPSMValue(APMMeasurement& controller) {
  onDeviceConversion(controller)->maybeDeleteExpiredPSMValueOnWorkerQueue();
}

void MeasurementReporterServices::retrievePSMResponse(APMMeasurement& controller) {
  onDeviceConversion(controller)->retrievePSMResponse();
}

void MeasurementReporterServices::setUserData(APMMeasurement& controller,
                                              const platform::plist::Dictionary& userData) {
  onDeviceConversion(controller)->setUserDataOnWorkerQueue(userData);
}

}  // namespace measurement
