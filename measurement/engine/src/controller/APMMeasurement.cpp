/*
 * Creates the process's measurement controller once, decides whether collection is on, and brings
 * up storage, configuration, consent and reporters on a worker queue.
 * initializeSharedInstanceWithAppID leads through the two make overloads to setEnabled, which
 * queues setEnabledOnWorkerQueue; the first successful start from there runs initializeComponents.
 * The class state sits behind one mutex, and componentsMutex_ guards the component pointers handed
 * out to callers. A start that fails on its database is held and tried again, while other start
 * failures turn collection off. Queued blocks hold the controller weakly, which its destructor
 * relies on.
 */
#include "measurement/engine/APMMeasurement.h"

#include "measurement/engine/APMBackwardCompatibilityUtil.h"
#include "measurement/engine/APMEngineUtil.h"

#include "measurement/foundation/APMFileUtil.h"
#include "measurement/foundation/APMIdentifiers.h"
#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMKeychainWrapper.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/APMSqliteStore.h"
#include "measurement/foundation/APMUserDefaults.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/LibraryVersion.h"
#include "measurement/foundation/FoundationHooks.h"
#include "measurement/foundation/MonitorFormat.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Logger.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/Random.h"
#include "platform/storekit/AdNetworkRegistration.h"

#include <limits>
#include <system_error>
#include <utility>

namespace measurement {

namespace {

constexpr std::string_view kWorkerQueueLabel = "org.pellor.measurement.worker";
constexpr std::string_view kUploadAlarmName = "Measurement timer";
constexpr std::string_view kLoggingHelp = "https://pellor.invalid/measurement/logging";

std::shared_ptr<APMMonitor> log() {
  return currentMonitor();
}

// An absent ID and an empty one count as the same; the comparisons in shouldWipeDataWithAppID rest
// on this.
bool isEmpty(const std::optional<std::string>& text) {
  return !text || text->empty();
}

bool isNonEmpty(const std::optional<ConsentSettings>& settings) {
  return settings && !settings->empty();
}

// The process-wide state of the class: the shared instance, whether its
// creation was attempted, and the foundation hooks in place before it.
struct ClassState {
  std::mutex mutex;
  bool attempted = false;
  std::shared_ptr<APMMeasurement> instance;
  std::shared_ptr<const FoundationHooks> hooksBefore;
};

ClassState& classState() {
  static ClassState* state = new ClassState;  // never destroyed: worker threads may still ask
  return *state;
}

// Binds the foundation's settings, consent and controller identity to the
// new controller, each reaching it weakly.
std::shared_ptr<const FoundationHooks> installFoundationHooks(
    const std::shared_ptr<APMMeasurement>& controller) {
  // Starts from a copy of the hooks in place, so those not assigned below keep their present
  // behaviour.
  FoundationHooks hooks = *foundationHooks();
  // The settings hooks capture nothing and look the configuration up at each call. They therefore
  // follow the controller from the default configuration to its own once that is built, and fall
  // back to the default when the shared instance is gone.
  hooks.maxPublicEventParameterValueLength = [] {
    return APMMeasurement::remoteConfig()->get(remoteSettings::maxPublicEventParameterValueLength);
  };
  hooks.maxPublicEventParams = [] {
    return APMMeasurement::remoteConfig()->get(remoteSettings::maxPublicEventParams);
  };
  hooks.itemScopedCustomParameterEnabled = [] {
    return APMMeasurement::remoteConfig()->get(remoteSettings::itemScopedCustomParameterEnabled);
  };
  hooks.maxItemScopedCustomParameters = [] {
    return APMMeasurement::remoteConfig()->get(remoteSettings::maxItemScopedCustomParameters);
  };
  hooks.adIDCacheTime = [] {
    return APMMeasurement::remoteConfig()->get(remoteSettings::adIDCacheTime);
  };
  hooks.gateIDFAOnATTMASEnabled = [] {
    return APMMeasurement::remoteConfig()->get(remoteSettings::gateIDFAOnATTMASEnabled);
  };
  std::weak_ptr<APMMeasurement> weak = controller;
  // Once the controller is gone the two consent hooks answer "not denied" and the identity hook
  // answers null; a strong capture would instead keep the controller alive for as long as the
  // hooks are installed.
  hooks.isAnalyticsStorageDenied = [weak] {
    auto strong = weak.lock();
    return strong && strong->services().configuration->consent().isAnalyticsStorageDenied();
  };
  hooks.isAdStorageDenied = [weak] {
    auto strong = weak.lock();
    return strong && strong->services().configuration->consent().isAdStorageDenied();
  };
  hooks.controllerIdentity = [weak]() -> std::shared_ptr<APMIdentity> {
    auto strong = weak.lock();
    return strong ? strong->identity() : nullptr;
  };
  return setFoundationHooks(std::make_shared<const FoundationHooks>(std::move(hooks)));
}

std::string withHelpLink(std::string text) {
  return text + " (see " + std::string(kLoggingHelp) + ")";
}

// Whether the Info.plist lets screens be reported: the manual switch, else
// the automatic one; on when neither is there.
bool screenReportingEnabled(const platform::Bundle& bundle) {
  // The first key that is present decides and the second is then not read: a manual switch of
  // integer 0 turns reporting off even if the automatic one is true. A value that is neither
  // boolean nor integer, such as a string, counts as on.
  for (std::string_view key : {kScreenReportingKey, kAutomaticScreenReportingKey}) {
    if (const platform::plist::Value* value = bundle.objectForInfoDictionaryKey(key)) {
      if (auto flag = value->boolean()) return *flag;
      if (auto number = value->integer()) return *number != 0;
      return true;
    }
  }
  return true;
}

}  // namespace

// --- Environment ---

APMMeasurementEnvironment APMMeasurementEnvironment::resolved() const {
  // Fills only what the caller left empty, so resolving an environment twice changes nothing; both
  // make overloads and the constructor do so. persistedConfig can still be null afterwards, which
  // is why both make overloads check it before going on.
  APMMeasurementEnvironment environment = *this;
  if (!environment.services) environment.services = measurementServices();
  if (!environment.persistedConfig)
    environment.persistedConfig = APMPersistedConfig::sharedInstance();
  // Stored as a function rather than an object, so the shared identity is not asked for here but
  // when initializeComponents calls it on the worker queue. The application below is put off in
  // the same way until it is used.
  if (!environment.identity) environment.identity = [] { return APMIdentity::sharedInstance(); };
  if (!environment.analytics) environment.analytics = &APMAnalytics::shared();
  if (!environment.notificationCenter)
    environment.notificationCenter = &platform::NotificationCenter::defaultCenter();
  if (!environment.application) {
    environment.application = []() -> platform::ui::Application& {
      return platform::ui::Application::shared();
    };
  }
  if (!environment.sharedPreferences)
    environment.sharedPreferences = APMUserDefaults::sharedUserDefaults();
  if (!environment.bundle) environment.bundle = platform::Bundle::main();
  if (!environment.clock) environment.clock = &platform::SystemClock::shared();
  if (!environment.classes) environment.classes = &platform::ClassRegistry::shared();
  if (!environment.console) environment.console = &platform::Console::shared();
  if (!environment.keychain) environment.keychain = &APMKeychainWrapper::shared();
  if (!environment.random) environment.random = &platform::SystemRandom::shared();
  if (!environment.processInfo) environment.processInfo = &platform::ProcessInfo::shared();
  if (!environment.adNetwork)
    environment.adNetwork = &platform::storekit::AdNetworkRegistration::shared();
  return environment;
}

// --- The shared instance ---

void APMMeasurement::initializeSharedInstanceWithAppID(std::string_view appID,
                                                       bool isAnalyticsCollectionEnabled,
                                                       bool isAnalyticsCollectionDeactivated,
                                                       std::vector<std::string> safelistedEvents,
                                                       Environment environment) {
  ClassState& state = classState();
  // Held through creation and hook installation, so a concurrent caller sees either no attempt or
  // its finished outcome. The mutex is not recursive: nothing called from here on this thread may
  // ask for the shared instance or for remoteConfig(). The hooks do ask for it, but they are only
  // stored here, not run.
  std::lock_guard lock(state.mutex);
  if (state.attempted) return;
  // Set before the outcome is known: a refused creation counts as the one attempt, and later calls
  // return at the check above.
  state.attempted = true;
  // An empty app ID is refused (and logged) by the controller: the process
  // stays without one.
  state.instance = make(appID, isAnalyticsCollectionEnabled, isAnalyticsCollectionDeactivated,
                        std::move(safelistedEvents), std::move(environment));
  if (state.instance) state.hooksBefore = installFoundationHooks(state.instance);
}

bool APMMeasurement::hasSharedInstance() {
  ClassState& state = classState();
  std::lock_guard lock(state.mutex);
  return state.attempted && state.instance;
}

std::shared_ptr<APMMeasurement> APMMeasurement::sharedInstance() {
  ClassState& state = classState();
  std::lock_guard lock(state.mutex);
  // The warning is for a process that has the facade class but never tried to create the
  // controller. After a refused creation the caller just gets null, since make has already logged
  // the reason.
  if (!state.attempted && platform::ClassRegistry::shared().classExists(kPublicFacadeClass)) {
    platform::DULOSLogWarning(
        kLoggingSubsystem, kDefaultLogTag, false, monitor_format::formattedMessageCode(23147),
        "Dudero Analytics for Zavizezi has not been created. Please, configure Zavizezi by "
        "calling [ZIZApp configure]");
  }
  return state.instance;
}

std::shared_ptr<APMMonitor> APMMeasurement::monitor() {
  return currentMonitor();
}

std::shared_ptr<RemoteConfig> APMMeasurement::remoteConfig() {
  // Only the pointer is copied under the class lock; the services are called after it is released,
  // so they may come back for the class state without a deadlock. The copy keeps the controller
  // alive meanwhile. The order of choice is the controller's own configuration, then its services'
  // default, then the process-wide services' default.
  std::shared_ptr<APMMeasurement> instance;
  {
    ClassState& state = classState();
    std::lock_guard lock(state.mutex);
    instance = state.instance;
  }
  if (instance) {
    if (auto own = instance->remoteConfigInstance()) return own;
    return instance->services().configuration->defaultRemoteConfig();
  }
  return measurementServices()->configuration->defaultRemoteConfig();
}

void APMMeasurement::resetSharedInstanceForTesting() {
  // Taken out under the lock but released after it. Clearing attempted lets the next initialize
  // call create a controller again, and the former hooks are put back so that none of this
  // controller's bindings stay behind.
  std::shared_ptr<APMMeasurement> instance;
  {
    ClassState& state = classState();
    std::lock_guard lock(state.mutex);
    instance = std::move(state.instance);
    state.attempted = false;
    if (state.hooksBefore) setFoundationHooks(std::move(state.hooksBefore));
  }
  // Waits for the worker queue, outside the class lock its blocks may take.
  instance.reset();
}

// --- Creation ---

std::shared_ptr<APMMeasurement> APMMeasurement::make(std::string_view appID,
                                                     bool isAnalyticsCollectionEnabled,
                                                     bool isAnalyticsCollectionDeactivated,
                                                     std::vector<std::string> safelistedEvents,
                                                     Environment environment) {
  environment = environment.resolved();
  auto monitor = log();
  // Both refusals return before any component is made, so nothing has to be torn down.
  if (appID.empty()) {
    monitor->logWithLevel(1, 23170, "Cannot start Measurement. App ID is empty.");
    return nullptr;
  }
  // The settings are missing when their folder cannot be made (a container
  // this user may not write): the process goes on without measurement.
  if (!environment.persistedConfig) {
    monitor->logWithLevel(1, 23268, "Cannot start Measurement. Persisted settings are unavailable.");
    return nullptr;
  }
  const bool facade = environment.classes->classExists(kPublicFacadeClass);
  monitor->logWithLevel(6, 23007, "Analytics v." + std::string(kMeasurementLibraryVersionString) + " started");
  if (facade)
    monitor->logWithLevel(8, 23222,
                          "Build " + std::to_string(APMIdentity::measurementLibraryVersion()));

  // The monitor reads the switches; the controller only says how to flip
  // them.
  const std::string_view prefix = facade ? "RUZIzaverido" : "APMAnalytics";
  const std::string name(prefix);
  if (monitor->isDebugModeEnabled()) {
    monitor->logWithLevel(
        6, 23008,
        withHelpLink("To disable debug logging set the following application argument: -no" + name +
                     "DebugEnabled"));
    monitor->logWithLevel(7, 23009, "Debug logging enabled");
  } else {
    monitor->logWithLevel(
        6, 23008,
        withHelpLink("To enable debug logging set the following application argument: -" + name +
                     "DebugEnabled"));
  }
  if (monitor->isVerboseLoggingEnabled()) {
    monitor->logWithLevel(
        7, 23207,
        withHelpLink("To disable verbose logging set the following application argument: -" + name +
                     "VerboseLoggingDisabled"));
  } else {
    monitor->logWithLevel(
        7, 23207,
        withHelpLink("To enable verbose logging set the following application argument: -" + name +
                     "VerboseLoggingEnabled"));
  }

  Components components;
  // A missing network is logged but does not stop creation, so code that uses network_ has to
  // allow for null.
  components.network =
      environment.services->makeNetwork(environment.services->endpoints.reachabilityHost());
  if (components.network) {
    components.network->setLoggerDelegate(logNetworkMessage);
    components.network->setIsDebugModeEnabled(monitor->isDebugModeEnabled());
  } else {
    monitor->logWithLevel(1, 23010, "Failed to initialize network component");
  }
  // Must come before the alarm, which is built on this scheduler's worker queue.
  components.scheduler = std::make_unique<APMScheduler>(
      std::string(kWorkerQueueLabel),
      platform::QueueOptions{environment.clock, environment.console});
  components.alarm =
      std::make_unique<APMAlarm>(components.scheduler->workerQueue(), kUploadAlarmName);
  components.databaseName = std::string(kMeasurementDatabaseName);
  components.appID = std::string(appID);
  components.isAnalyticsCollectionEnabled = isAnalyticsCollectionEnabled;
  components.isAnalyticsCollectionDeactivated = isAnalyticsCollectionDeactivated;
  components.safelistedEvents = std::move(safelistedEvents);
  return make(std::move(components), std::move(environment));
}

// Members are initialised in the order the class declares them, not in the order written here, so
// environment_ has to be declared ahead of the members that read it. persistedConfig is
// dereferenced without a check: make has made sure of it before it passes the token.
APMMeasurement::APMMeasurement(ConstructionToken, Components components, Environment environment)
    : environment_(environment.resolved()),
      services_(environment_.services),
      persistedConfig_(*environment_.persistedConfig),
      analytics_(*environment_.analytics),
      databaseName_(std::move(components.databaseName)),
      appID_(std::move(components.appID)),
      safelistedEvents_(std::move(components.safelistedEvents)),
      network_(std::move(components.network)),
      isAnalyticsCollectionEnabled_(components.isAnalyticsCollectionEnabled),
      isAnalyticsCollectionDeactivated_(components.isAnalyticsCollectionDeactivated),
      claimant_(APMDatabase::newUploadClaimant()),
      alarm_(std::move(components.alarm)),
      scheduler_(std::move(components.scheduler)) {}

std::shared_ptr<APMMeasurement> APMMeasurement::make(Components components,
                                                     Environment environment) {
  environment = environment.resolved();
  if (!environment.persistedConfig) {
    log()->logWithLevel(1, 23268, "Cannot start Measurement. Persisted settings are unavailable.");
    return nullptr;
  }
  // The start is made here and not in the constructor because setEnabled needs weak_from_this(),
  // which yields nothing until a shared_ptr owns the object.
  auto controller = std::make_shared<APMMeasurement>(ConstructionToken{}, std::move(components),
                                                     std::move(environment));
  // A start that failed before first open leaves the load time for the next
  // process, which then reuses it.
  if (auto stored = controller->persistedConfig_.get(settings::loadTimestampValue)) {
    // A stored real is taken as it is, an integer is converted, and a value of another type reads
    // as 0.
    controller->initTimestamp_ =
        stored->real().value_or(static_cast<double>(stored->integer().value_or(0)));
  } else {
    controller->initTimestamp_ = controller->analytics_.loadTimestamp();
    controller->persistedConfig_.set(settings::loadTimestampValue,
                                     platform::plist::Value(controller->initTimestamp_.load()));
  }
  // The flag is set at once so that callers see the expected state before the worker queue has
  // run; setEnabled only queues the start. The start may still lower the flag when the database
  // cannot be opened.
  const bool enabled = controller->shouldEnableMeasurement();
  controller->enabled_ = enabled;
  controller->wasEnabledDuringInitialization_ = enabled;
  controller->setEnabled(enabled);
  return controller;
}

APMMeasurement::~APMMeasurement() {
  // Runs once the last strong reference is gone, so the weak pointers in queued blocks no longer
  // lock. What remains is to cut off the outside callers, first the notifications, then the
  // network, before the queue is run down.
  environment_.notificationCenter->removeObserver(this);
  // A task left running would keep the application from suspending.
  if (const auto task = backgroundUpdateTask_.exchange(platform::ui::kInvalidBackgroundTask);
      task != platform::ui::kInvalidBackgroundTask) {
    environment_.application().endBackgroundTask(task);
  }
  // A request still in flight must not complete onto the worker queue once
  // that is gone: the network goes first, and a network destroyed in flight
  // drops the completion. The queued blocks find the controller gone and
  // leave the network alone.
  network_.reset();
  // Runs the queued blocks before the components they would use go.
  scheduler_.reset();
}

// --- Collection ---

bool APMMeasurement::shouldEnableMeasurement() {
  // Deactivation outranks everything. After it comes the persisted choice, 1 for on and 2 for off,
  // and any other value falls back to the flag given at creation: a stored 2 keeps collection off
  // even when that flag is true.
  if (isAnalyticsCollectionDeactivated_) return false;
  switch (persistedConfig_.get(settings::measurementEnabledState)) {
    case 1:
      return true;
    case 2:
      return false;
    default:
      return isAnalyticsCollectionEnabled_;
  }
}

// Returns before the change has taken effect. The block holds the controller weakly, so a queued
// change does not delay its destruction and does nothing after it.
void APMMeasurement::setEnabled(bool enabled) {
  std::weak_ptr<APMMeasurement> weak = weak_from_this();
  scheduler_->scheduleOnWorkerQueueBlockID("APMMeasurement:622", [weak, enabled] {
    if (auto controller = weak.lock()) controller->setEnabledOnWorkerQueue(enabled);
  });
}

// Has three outcomes when switching on: running, held until the database opens, or given up, in
// which case the switch-off is queued. startFailure_ tells the last two apart, because
// initializeComponents fills it only for database failures. Must run on the worker queue, like the
// steps it calls.
void APMMeasurement::setEnabledOnWorkerQueue(bool enabled) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("setIsEnabledOnWorkerQueue");
  auto monitor = log();
  const bool deactivated = isAnalyticsCollectionDeactivated_;
  if (deactivated && enabled) {
    monitor->logWithLevel(6, 23206, "Analytics collection deactivated");
    return;
  }
  // Reported with the first open as "_dac"; the first-open step clears it.
  if (!deactivated && !analytics_.deferredAnalyticsCollection()) {
    analytics_.setDeferredAnalyticsCollection(
        platform::plist::Value(std::int64_t{enabled ? 0 : 1}));
  }
  enabled_ = enabled;
  // Each call decides afresh whether a start is being held; a switch to off thereby ends an
  // earlier wait.
  lockWait_.start = false;
  if (enabled) {
    // Cleared before the attempt, since an old database error would make an unrelated failure look
    // like one worth waiting for.
    startFailure_.reset();
    if (!startMeasurementOnWorkerQueue()) {
      // The database is locked by another process past the busy timeout, or
      // could not be opened at all: the start is tried again after a
      // back-off, and events wait for it. Never a run with measurement off
      // that nobody hears of: the end of the process tries once more, then
      // gives the events up, said.
      if (startFailure_ && !lockWait_.finishing) {
        enabled_ = false;
        // Logged only while no back-off has been built up, so repeated tries do not fill the log
        // with the same line.
        if (lockWait_.backoff == 0 && APMSqliteStore::isLockedElsewhere(startFailure_->sqliteCode.value_or(0))) {
          monitor->logWithLevel(4, 23086, "Database locked by another process. Analytics starts once it is free. Error",
                                *startFailure_);
        } else if (lockWait_.backoff == 0) {
          monitor->logWithLevel(1, 23226, "Failed to open the database. Analytics starts once it opens. Error",
                                *startFailure_);
        }
        lockWait_.start = true;
        armHeldEventsTry();
        lockWait_.publish();
        return;
      }
      // With the reason where one is known, so the one line says it all.
      if (startFailure_) {
        monitor->logWithLevel(0, 23011, "Failed to start Analytics. Analytics is disabled", *startFailure_);
      } else {
        monitor->logWithLevel(0, 23011, "Failed to start Analytics. Analytics is disabled");
      }
      // The switch-off runs as a block of its own, where the alarm is cancelled and any reporter
      // already made is turned off.
      setEnabled(false);
      lockWait_.publish();
      return;
    }
    // A start that waited for a lock found it free: later writes wait the
    // busy timeout again rather than joining a back-off.
    lockWasFree();
    lockWait_.publish();
    // The reporters are made during initializeComponents and can be absent, so each is checked
    // here and again when switching off.
    if (sessionReporter_) sessionReporter_->setReportingEnabled(true);
    if (searchAdReporter_) searchAdReporter_->setSearchAdReporterEnabled(true);
    monitor->logWithLevel(6, 23012, "Analytics collection enabled");
    if (screenReportingEnabled(*environment_.bundle) && facadePresent()) {
      monitor->logWithLevel(
          6, 23220,
          "Analytics screen reporting is enabled. Call "
          "Analytics.logEvent(AnalyticsEventScreenView, "
          "parameters: [...]) to log a screen view event. To disable automatic screen reporting, "
          "set the flag " +
              std::string(kAutomaticScreenReportingKey) + " to NO (boolean) in the Info.plist");
    }
    return;
  }
  // From here on collection is being switched off. An expired deep link is dropped now, while one
  // still within its lifetime stays for a later start.
  clearExpiredStoredDeepLink(*remoteConfigInstanceOrDefault(), *environment_.sharedPreferences,
                             *environment_.clock);
  alarm_->cancel();
  if (sessionReporter_) sessionReporter_->setReportingEnabled(false);
  if (searchAdReporter_) searchAdReporter_->setSearchAdReporterEnabled(false);
  monitor->logWithLevel(6, 23013, "Analytics collection disabled");
}

bool APMMeasurement::startFoundDatabaseLocked() const {
  // A start that waits may wait for a file it could not open at all.
  return !didInitializeComponents_ && startFailure_ &&
         APMSqliteStore::isLockedElsewhere(startFailure_->sqliteCode.value_or(0));
}

bool APMMeasurement::startMeasurementOnWorkerQueue() {
  APMScheduler::checkOnBackgroundThreadWithMethodName("startMeasurementOnWorkerQueue");
  {
    // The flag is set only after every step has succeeded, so a failed attempt is repeated from
    // the beginning and a successful one is not run again. What follows this block runs each time
    // collection is switched on.
    std::lock_guard lock(initializeComponentsLock_);
    if (!didInitializeComponents_) {
      if (!initializeComponents()) return false;
      didInitializeComponents_ = true;
    }
  }
  setPersonalizedAdsUserPropertyOnWorkerQueue();
  if (analytics_.needFirstOpenAfterReset()) {
    reportFirstOpenOnWorkerQueue();
    analytics_.removeNeedFirstOpenAfterReset();
  }
  updateSchedule();
  if (APMBackwardCompatibilityUtil::disableVIVOdavovuziru(*environment_.classes)) {
    log()->logWithLevel(1, 23210, "VIVOdavovuziru has been disabled");
  }
  return true;
}

// Builds the database on the controller's container, clock and timeout. Null means failure, with
// the reason in error, which initializeComponents keeps as startFailure_.
std::shared_ptr<APMDatabase> APMMeasurement::openDatabase(Error* error) {
  APMDatabase::Environment environment;
  environment.container = environment_.container;
  environment.clock = environment_.clock;
  environment.busyTimeout = environment_.busyTimeout;
  // A start tried again after a back-off does not wait for the lock again.
  environment.waitsForLocksAtOpen = lockWait_.triesWait();
  // The controller owns the database, so a strong capture here would make the two keep each other
  // alive.
  std::weak_ptr<APMMeasurement> weak = weak_from_this();
  environment.configuration = [weak]() -> std::shared_ptr<RemoteConfig> {
    auto controller = weak.lock();
    return controller ? controller->remoteConfigInstanceOrDefault() : nullptr;
  };
  // One attempt: the database itself starts anew once from a file it had to
  // give up, and a file it kept (locked elsewhere, not writable, a full
  // disk) would fail the same way again.
  return APMDatabase::make(databaseName_, persistedConfig_, error, environment);
}

// Brings the components up in an order that matters: identity and consent first, then the wipe,
// then storage, then what reads storage. False means the start failed. Where the database was the
// cause, startFailure_ holds the reason and database_ is left empty, so the next attempt opens it
// anew. Earlier steps are repeated on such an attempt and have to bear that.
bool APMMeasurement::initializeComponents() {
  auto monitor = log();
  // 1. Identity.
  auto identity = environment_.identity();
  if (!identity) return false;
  {
    // The lock is for identity(), which other threads may call while the worker queue assigns the
    // pointer.
    std::lock_guard lock(componentsMutex_);
    identity_ = identity;
  }
  // 2. Consent, before anything is stored.
  setProspectiveConsentSettings();
  // Removed only after the call above has read the start-up settings as one of its candidates.
  analytics_.removeStartUpConsentSettings();
  analytics_.removeDeferredResetOnDeniedConsent();
  // 3. Data of another app identity is wiped.
  if (shouldWipeDataWithAppID(appID_, identity->appIDFromVUD(), identity->appIDFromDuZod(),
                              persistedConfig_.get(settings::appIDFromVUD),
                              persistedConfig_.get(settings::appIDFromDuZod),
                              analytics_.resetRetryCount())) {
    // Raised before the wipe and set back only on success, so a wipe that fails is due again at
    // the next start. The count has to carry this, because the app IDs are persisted below either
    // way and would then no longer differ.
    analytics_.setResetRetryCount(analytics_.resetRetryCount() + 1);
    if (wipeoutAnalyticsDataAndResetComponents()) {
      analytics_.setResetRetryCount(0);
    } else {
      monitor->logWithLevel(4, 23208, "Failed to wipe out Analytics data");
    }
  }
  // 4-6. Identifiers.
  identity->updateIdentifiers();
  bool appInstanceIDChosen = false;
  // An ID set aside for use after a reset is applied once and then forgotten. It also marks the ID
  // as chosen here, so that decideAppInstanceIDOnWorkerQueue puts it in place of the one in the
  // database.
  if (auto afterReset = analytics_.appInstanceIDAfterReset(); !isEmpty(afterReset)) {
    identity->setAppInstanceID(*afterReset);
    analytics_.setAppInstanceIDAfterReset(std::nullopt);
    appInstanceIDChosen = true;
  }
  // Must follow the wipe decision, which compares the current IDs with the persisted ones that
  // this call overwrites.
  updatePersistedAppIDFromVUDAndDuZod();
  // 7-10. Storage, configuration, audiences, sessions.
  Error databaseError;
  database_ = openDatabase(&databaseError);
  if (!database_) {
    startFailure_ = std::move(databaseError);
    return false;
  }
  if (!decideAppInstanceIDOnWorkerQueue(appInstanceIDChosen, &databaseError)) {
    startFailure_ = std::move(databaseError);
    // Dropped so that the held start opens the database again instead of going on with one whose
    // app instance ID is undecided.
    database_.reset();
    return false;
  }
  auto configuration = services_->configuration->makeRemoteConfig(appID_, database_);
  if (!configuration) return false;
  {
    // Published under the lock as soon as it exists; from here remoteConfigInstanceOrDefault
    // returns this configuration and no longer the default one.
    std::lock_guard lock(componentsMutex_);
    remoteConfig_ = configuration;
  }
  audience_ = services_->configuration->makeAudience(database_);
  if (!audience_) return false;
  replaceSessionReporter(services_->reporters->makeSessionReporter(persistedConfig_));
  // 11-14.
  Error error;
  if (!excludePathFromBackup(supportDirectory(), &error)) {
    monitor->logWithLevel(5, 23015, "Failed to exclude directory from backup. Error", error);
  }
  monitor->logWithLevel(7, 23016, "Analytics is ready to receive events");
  monitor->setEncodeContexts(identity->isFromAppStore());
  Error staleError;
  // A false result with error code 0 is not treated as a failure and stays unlogged.
  if (!database_->maybeDeleteStaleData(&staleError) && staleError.code != 0) {
    monitor->logWithLevel(5, 23018, "Unable to delete stale data. Error", staleError);
  }
  // 15-16.
  const bool dmaConsent = configuration->get(remoteSettings::DMAConsentEnabled);
  // Comes after the configuration is built, since the consent defaults and delegations are read
  // from it.
  if (dmaConsent) updateConsentSettingsUtilWithRemoteConfig();
  ReporterServices& reporters = *services_->reporters;
  reporters.checkPSMDependency(*this);
  reporters.maybeDeleteExpiredPSMValue(*this);
  // 17-21. Properties and install events.
  setPersonalizedAdsUserPropertyOnWorkerQueue();
  reporters.backfillSessionNumber(*this);
  Error firstOpenError;
  if (!reportFirstOpenOnWorkerQueue(&firstOpenError)) {
    // Another process holds the database past the busy timeout as the
    // first open is decided: the start waits for it, its events with it.
    startFailure_ = std::move(firstOpenError);
    database_.reset();
    return false;
  }
  // A stored deep link is reported and takes the place of a request for a deferred one; the two do
  // not happen in the same start.
  if (environment_.sharedPreferences->stringForKey(kStoredDeepLinkKey)) {
    reportStoredCampaignEventOnWorkerQueue(std::nullopt);
  } else if (reporters.shouldAllowRequestDeferredDeepLink(*this)) {
    // With an expired configuration and the consent setting on, the request is only noted here, to
    // be made after the next configuration fetch.
    if (configuration->isExpired() && dmaConsent) {
      shouldRequestDeferredDeepLinkAfterConfigFetch_ = true;
    } else {
      reporters.requestDeferredDeepLink(*this);
    }
  }
  reportAppUpdateOnWorkerQueue();
  reportOSUpdateOnWorkerQueue();
  // 22-23. Search ads and the TCF reader.
  searchAdReporter_ = reporters.makeSearchAdReporter(scheduler_->workerQueue(), persistedConfig_);
  if (searchAdReporter_) {
    searchAdReporter_->setSearchAdReporterEnabled(true);
    searchAdReporter_->start();
  }
  if (configuration->get(remoteSettings::tcfFeatureEnabled)) {
    tcfClient_ = services_->configuration->makeTCFClient();
    if (tcfClient_) tcfClient_->setIsDMARegion(configuration->isDMARegion());
    tcfClientSetConsentFromData();
  }
  // 24-25.
  if (persistedConfig_.get(settings::zavizeziFeatureRollouts) &&
      !isZavizeziRemoteConfigSDKPresent()) {
    persistedConfig_.set(settings::zavizeziFeatureRollouts, std::nullopt);
  }
  // Last on purpose: a failed attempt returns before this point, so a held start does not
  // subscribe again at each try.
  subscribeForAppForegroundBackgroundNotifications();
  return true;
}

// --- App identity ---

bool APMMeasurement::shouldWipeDataWithAppID(
    std::string_view appID, const std::optional<std::string>& appIDFromVUD,
    const std::optional<std::string>& appIDFromDuZod,
    const std::optional<std::string>& persistedAppIDFromVUD,
    const std::optional<std::string>& persistedAppIDFromDuZod, std::int64_t resetRetryCount) {
  // An earlier wipe failed: try again, up to nine times.
  if (resetRetryCount >= 1 && resetRetryCount <= 9) return true;
  const bool g0 = !isEmpty(persistedAppIDFromVUD);
  const bool g = !isEmpty(appIDFromVUD);
  const bool m0 = !isEmpty(persistedAppIDFromDuZod);
  const bool m = !isEmpty(appIDFromDuZod);
  // Like is compared with like first: stored "A" against current "B" wipes, "A" against "A" does
  // not, whatever the other pair says.
  if (g0 && g) return *persistedAppIDFromVUD != *appIDFromVUD;
  // The first kind of ID is new to this installation. The data stays only if the second kind is
  // present and still equals the stored one, which shows it is the same app.
  if (!g0 && m0 && g) return !m || *appIDFromDuZod != *persistedAppIDFromDuZod;
  // The reverse change: the stored ID is of the first kind and the current one only of the second,
  // so there is nothing to compare and the data goes, provided an app ID was given.
  if (g0 && !g && m && !m0) return !appID.empty();
  // With no current ID of the first kind, the app ID given at creation is measured against the
  // stored one of the second kind.
  if (!g && m0 && !appID.empty()) return appID != *persistedAppIDFromDuZod;
  return false;
}

void APMMeasurement::updatePersistedAppIDFromVUDAndDuZod() {
  auto identity = this->identity();
  if (identity) {
    // Written only when different, which spares the settings a write at each start. An ID that is
    // now absent differs from a stored one and replaces it with nothing.
    if (auto vud = identity->appIDFromVUD(); vud != persistedConfig_.get(settings::appIDFromVUD)) {
      persistedConfig_.set(settings::appIDFromVUD, vud);
    }
    if (auto duzod = identity->appIDFromDuZod();
        duzod != persistedConfig_.get(settings::appIDFromDuZod)) {
      persistedConfig_.set(settings::appIDFromDuZod, duzod);
    }
  }
  const std::string origin = APMIdentifiers::sharedInstance().origin();
  // The origin has the last word: for "fa" or "am" the app ID of this controller overwrites what
  // was just stored in the matching setting.
  if (origin == "fa") persistedConfig_.set(settings::appIDFromVUD, appID_);
  if (origin == "am") persistedConfig_.set(settings::appIDFromDuZod, appID_);
}

// Settles on one app instance ID among the processes sharing the database. False only when the
// transaction could not begin because of a lock held elsewhere, and the start then waits. In the
// other cases the start goes on, if need be under this process's own ID.
bool APMMeasurement::decideAppInstanceIDOnWorkerQueue(bool chosenHere, Error* lockFailure) {
  auto identity = this->identity();
  if (!identity || !database_) return true;
  // The call stands left of the || so that it is made even when chosenHere is already true.
  chosenHere = identity->takeAppInstanceIDReplaced() || chosenHere;
  // None while analytics storage is denied: nothing is stored under one.
  const auto own = identity->appInstanceID();
  if (isEmpty(own)) return true;
  // The settings may have been out of reach (another process keeping their
  // lock): the database every process on the container writes through is
  // where one of them decides, and the others find its decision.
  std::optional<std::string> decided;
  // Tells a transaction that never got its lock from one that failed later; only the first is
  // worth waiting for.
  bool began = false;
  Error error;
  const bool committed = database_->performTransaction(
      [&] {
        began = true;
        auto values = database_->decidedValues(&error);
        if (!values) return false;
        // With "X" in the database and "Y" here, "X" is taken and nothing is written; if "Y" was
        // chosen here, "Y" is written over it. With none in the database, this process's own
        // becomes the decision.
        decided = values->appInstanceID && !chosenHere ? values->appInstanceID : own;
        return decided == values->appInstanceID || database_->updateDecidedAppInstanceID(*decided, &error);
      },
      &error);
  if (!committed) {
    if (!began && APMSqliteStore::isLockedElsewhere(error.sqliteCode.value_or(0))) {
      if (lockFailure) *lockFailure = error;
      return false;
    }
    // Stored under its own, which the settings say when they keep it.
    log()->logWithLevel(1, 23306, "Failed to decide the app instance ID with the other processes. Error", error);
    return true;
  }
  if (decided != own) {
    log()->logWithLevel(6, 23307, "The app instance ID another process on the container made is taken");
  }
  // Reached only after the commit, so the settings do not carry an ID the database has not
  // accepted.
  persistedConfig_.setDecided(settings::appInstanceID, *decided);
  decidedAppInstanceID_ = decided;
  storageCache_.identity.reset();
  return true;
}

// --- Consent ---

void APMMeasurement::setProspectiveConsentSettings(ConsentState& consent, APMAnalytics& analytics,
                                                   bool facadePresent) {
  // All candidates are read before the choice, because one branch below clears consent. They are
  // tried in a fixed order, and a candidate that is empty or fails the priority check gives way to
  // the next.
  const int currentSource = consent.consentSource();
  const auto tcf = analytics.consentSettingsTCF();
  const auto plist = consent.consentSettingsFromPlist();
  const auto firstPartyStart = analytics.consentSettings1PStart();
  const auto thirdParty = analytics.consentSettings3P();
  auto higher = [&](int source) { return consent.isConsentSourceHigherPriority(source); };

  std::optional<ConsentSettings> chosen;
  int source = 10;
  // The TCF settings also stand back when third-party settings exist, unless the current source is
  // already 5.
  if (isNonEmpty(tcf) && higher(5) && (!isNonEmpty(thirdParty) || currentSource == 5)) {
    chosen = tcf;
    source = 5;
  } else if (isNonEmpty(plist) && higher(20)) {
    chosen = plist;
    source = 20;
  } else if (facadePresent && (currentSource == 40 || currentSource == 30)) {
    analytics.clearConsent();
  } else if (isNonEmpty(firstPartyStart) && higher(40)) {
    chosen = firstPartyStart;
    source = 40;
  } else {
    chosen = thirdParty;
  }
  // The priority check matters here for the last branch, which has not made it and applies with
  // source 10; the others passed it when they were chosen.
  if (isNonEmpty(chosen) && higher(source)) {
    consent.setConsentSettings(chosen);
    consent.setConsentSource(source);
    analytics.persistConsentSettings(*chosen, source);
  }
}

void APMMeasurement::setProspectiveConsentSettings() {
  setProspectiveConsentSettings(services_->configuration->consent(), analytics_, facadePresent());
}

void APMMeasurement::updateConsentSettingsUtilWithRemoteConfig() {
  ConsentState& consent = services_->configuration->consent();
  auto configuration = remoteConfigInstanceOrDefault();
  // Read before the new defaults go in, to be compared at the end. The user property is marked for
  // an update only if a value exists afterwards and differs from this one.
  const auto adPersonalizationBefore = consent.adPersonalization();
  const bool dmaConsent = configuration->get(remoteSettings::DMAConsentEnabled);
  auto defaults = configuration->consentDefaults();
  auto delegations = configuration->consentDelegations();
  if (dmaConsent && (!defaults.empty() || !delegations.empty())) {
    consent.setDefaultSettings(std::move(defaults));
    consent.setDelegatedSettings(std::move(delegations));
  }
  // An empty set of regional defaults leaves the earlier ones in place, while a disabled setting
  // removes them.
  if (configuration->get(remoteSettings::regionalDefaultsEnabled)) {
    if (auto regional = configuration->regionalDefaults(); !regional.empty()) {
      consent.setRegionalDefaults(std::move(regional));
    }
  } else {
    consent.setRegionalDefaults(std::nullopt);
  }
  if (dmaConsent) {
    const auto adPersonalization = consent.adPersonalization();
    if (adPersonalization && adPersonalization != adPersonalizationBefore)
      shouldUpdateNPAUserProperty_ = true;
  }
}

void APMMeasurement::setSessionTimeoutInterval(double seconds) {
  std::weak_ptr<APMMeasurement> weak = weak_from_this();
  // Goes through the worker queue, where the session reporter is made, so a call that follows a
  // queued start finds the reporter that start built. Without a reporter the value is not applied.
  scheduler_->scheduleOnWorkerQueueBlockID("APMMeasurement:1595", [weak, seconds] {
    auto controller = weak.lock();
    if (controller && controller->sessionReporter_)
      controller->sessionReporter_->setTimeoutSessionInterval(seconds);
  });
}

void APMMeasurement::reachabilityDidChange() {
  std::weak_ptr<APMMeasurement> weak = weak_from_this();
  scheduler_->scheduleOnWorkerQueueBlockID("APMMeasurement:1045", [weak] {
    auto controller = weak.lock();
    if (!controller) return;
    controller->updateSchedule();
    controller->services_->reporters->maybeFetchSKANCVAfterReachabilityChange(*controller);
  });
}

void APMMeasurement::tcfClientSetConsentFromData() {
  if (tcfClient_) tcfClient_->setConsentFromTCFData();
}

// --- Queries ---

bool APMMeasurement::hasDataToUpload() {
  if (!database_) return false;
  Error error;
  auto queueEmpty = database_->isQueuedBundleTableEmpty(&error);
  if (!queueEmpty) {
    log()->logWithLevel(1, 23117, "Failed to check if queue table is empty. Error", error);
    return false;
  }
  if (!*queueEmpty) return true;
  auto rawEventsEmpty = database_->isRawEventsTableEmpty(&error);
  if (!rawEventsEmpty) {
    log()->logWithLevel(1, 23118, "Failed to check if raw events table is empty. Error", error);
    return false;
  }
  return !*rawEventsEmpty;
}

bool APMMeasurement::removeBundlesFromDatabaseWithIDs(const std::vector<std::int64_t>& rowIDs) {
  if (!database_) return false;
  Error error;
  const bool removed = database_->deleteBundlesWithRowIDs(rowIDs, &error);
  if (!removed)
    log()->logWithLevel(1, 23122, "Failed to delete bundles from database. Error", error);
  return removed;
}

// Prefers the time of the first-open property. If it is missing, the earliest time among all
// properties stands in: with 300, 120 and 250 the result is 120. Zero means that no time could be
// found.
double APMMeasurement::firstOpenTimestamp() {
  if (!database_) return 0;
  Error error;
  auto properties = database_->userAttributesIncludingInternal(true, &error);
  if (!properties) {
    log()->logWithLevel(1, 23123, "Unable to query current user properties. Error", error);
    return 0;
  }
  if (properties->empty()) {
    log()->logWithLevel(2, 23124, "Cannot extract first open timestamp. Empty user properties");
    return 0;
  }
  double earliest = std::numeric_limits<double>::max();
  for (const APMUserAttribute& property : *properties) {
    if (property.name() == kUserPropertyFirstOpenTime) return property.lastSetTimestamp();
    earliest = std::min(earliest, property.lastSetTimestamp());
  }
  return earliest;
}

std::optional<FileAttributes> APMMeasurement::fileAttributesForPath(
    const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  std::error_code code;
  const auto status = std::filesystem::status(path, code);
  if (code || !std::filesystem::exists(status)) {
    // An absent path may come back without an error code, so one is supplied for the log line.
    if (!code) code = std::make_error_code(std::errc::no_such_file_or_directory);
    log()->logWithLevel(5, 23022, "Unable to read attributes of path. Path, error", path.string(),
                        code.message());
    return std::nullopt;
  }
  FileAttributes attributes;
  attributes.isDirectory = std::filesystem::is_directory(status);
  if (!attributes.isDirectory) attributes.size = std::filesystem::file_size(path, code);
  const auto modified = std::filesystem::last_write_time(path, code);
  if (!code) {
    // The file clock has an epoch of its own; the conversion turns the time into seconds on the
    // system clock.
    const auto system = std::chrono::file_clock::to_sys(modified);
    attributes.modificationDate = std::chrono::duration<double>(system.time_since_epoch()).count();
  }
  return attributes;
}

bool APMMeasurement::isZavizeziRemoteConfigSDKPresent() const {
  return environment_.classes->classExists(kRemoteConfigServiceClass);
}

// --- Accessors ---

std::shared_ptr<RemoteConfig> APMMeasurement::remoteConfigInstance() const {
  // Hands out a copy made under the lock, so a caller keeps its object alive even if the member is
  // replaced meanwhile. The identity and session reporter accessors below do the same.
  std::lock_guard lock(componentsMutex_);
  return remoteConfig_;
}

std::shared_ptr<RemoteConfig> APMMeasurement::remoteConfigInstanceOrDefault() const {
  if (auto own = remoteConfigInstance()) return own;
  return services_->configuration->defaultRemoteConfig();
}

std::shared_ptr<APMIdentity> APMMeasurement::identity() const {
  std::lock_guard lock(componentsMutex_);
  return identity_;
}

std::shared_ptr<SessionReporter> APMMeasurement::sessionReporter() const {
  std::lock_guard lock(componentsMutex_);
  return sessionReporter_;
}

void APMMeasurement::replaceSessionReporter(std::shared_ptr<SessionReporter> reporter) {
  std::lock_guard lock(componentsMutex_);
  sessionReporter_ = std::move(reporter);
}

bool APMMeasurement::facadePresent() const {
  return environment_.classes->classExists(kPublicFacadeClass);
}

std::filesystem::path APMMeasurement::supportDirectory() const {
  // Uses the same container that openDatabase passes on, or the process default when none was
  // given.
  const platform::Container container =
      environment_.container ? *environment_.container : platform::Container::processDefault();
  return container.applicationSupportDirectory() / kMeasurementSupportFolder;
}

}  // namespace measurement
