// The install-related events of the controller: first open with its
// properties, the app and OS updates against the versions seen last, and a
// campaign link that opened the app before the component was ready.

#include "measurement/engine/APMMeasurement.h"

#include "FirstOpenCount.h"

#include "measurement/engine/APMEngineUtil.h"

#include "measurement/foundation/APMConfigStore.h"
#include "measurement/foundation/APMEnvironment.h"
#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/APMSqliteStore.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/storekit/AdNetworkRegistration.h"

#include <limits>

namespace measurement {

namespace {

constexpr std::string_view kAppUpdateEvent = "_au";
constexpr std::string_view kOSUpdateEvent = "_ou";
constexpr std::string_view kNotSet = "(not set)";
constexpr std::string_view kAdNetworkRegistrationKey =
    "DUDERO_ANALYTICS_REGISTRATION_WITH_AD_NETWORK_ENABLED";
// Scene-based launches of a prewarmed process start their session when the
// scene connects, on systems from this version on.
constexpr std::string_view kSceneSessionSystemVersion = "15.0";
constexpr std::int64_t kHourMillis = 3'600'000;

std::shared_ptr<APMMonitor> log() {
  return currentMonitor();
}

// Seconds as whole milliseconds, truncated; a time out of range is clamped.
std::int64_t millisOf(double seconds) {
  const double millis = seconds * 1000;
  if (!(millis > -9.2e18)) return std::numeric_limits<std::int64_t>::min();
  if (millis > 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(millis);
}

RawValue integer(std::int64_t value) { return RawValue(platform::plist::Value(value)); }

RawValue text(std::string_view value) { return RawValue(platform::plist::Value(std::string(value))); }

// Logs an internal event through the front controller's entry, which
// queues it behind what was logged before.
void logThroughFrontController(std::string_view name, std::string_view parameter,
                               const std::string& value) {
  logInternalEvent(kOriginAuto, name, {{std::string(parameter), value}});
}

}  // namespace

std::int64_t APMMeasurement::timestampMillisRoundedUpToNextHour(std::int64_t millis) {
  std::int64_t hour = millis / kHourMillis;
  if (millis % kHourMillis < 0) --hour;  // floor for times before 1970
  if (hour >= std::numeric_limits<std::int64_t>::max() / kHourMillis) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return (hour + 1) * kHourMillis;
}

bool APMMeasurement::isVersionSameAsOriginalVersion() {
  return services_->reporters->isVersionSameAsOriginalVersion();
}

bool APMMeasurement::shouldAllowAdNetworkRegistration() const {
  const platform::plist::Value* flag =
      environment_.bundle->objectForInfoDictionaryKey(kAdNetworkRegistrationKey);
  auto number = flag ? flag->number() : std::nullopt;
  return !number || *number != 0;
}

// --- First open ---

bool APMMeasurement::reportFirstOpenOnWorkerQueue(Error* lockFailure) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("reportFirstOpenOnWorkerQueue");
  if (!database_) return true;
  auto monitor = log();
  Error error;
  // "_fot" is never taken back but by a reset: once stored, a read settles
  // it without waiting for the write lock.
  auto opened = database_->containsUserAttributeWithName(kUserPropertyFirstOpenTime, &error);
  if (!opened) {
    monitor->logWithLevel(1, 23019, "Failed to query first open property. Error", error);
    return true;
  }
  const std::int64_t previousCount = firstOpenCountValue(previousFirstOpenCount());
  const double initTimestamp = initTimestamp_;
  bool firstOpen = false;
  if (!*opened) {
    // Decided and made in one exclusive transaction, which every process on
    // the container waits for: of several starting together, one makes the
    // first open and the others find it made. A process killed on the way
    // leaves all of it ("_fi", "_fot", "_f" and the launch's "_s") or
    // nothing, and the next start makes it then. Listeners hear of the
    // events once they are committed.
    EventRun run;
    run.allOrNothing = true;
    bool began = false;
    const bool committed = database_->performTransaction(
        [&] {
          began = true;
          Error queryError;
          auto madeMeanwhile = database_->containsUserAttributeWithName(kUserPropertyFirstOpenTime, &queryError);
          if (!madeMeanwhile) {
            monitor->logWithLevel(1, 23019, "Failed to query first open property. Error", queryError);
            return false;
          }
          if (*madeMeanwhile) return true;
          firstOpen = true;
          currentRun_ = &run;
          struct Leave {
            EventRun*& current;
            ~Leave() { current = nullptr; }
          } leave{currentRun_};
          return makeFirstOpenInTransaction(previousCount, initTimestamp);
        },
        &error);
    if (!committed) {
      // Another process holds the file past the busy timeout: the start
      // waits for it, as for a lock at open.
      if (began || !APMSqliteStore::isLockedElsewhere(error.sqliteCode.value_or(0))) return true;
      if (lockFailure) *lockFailure = error;
      return false;
    }
    for (auto& notice : run.notices) analytics_.notifyEventListeners(notice.event);
  }

  if (!firstOpen) {
    // Every later start: the keychain learns of the install's first open
    // (it may have been stored before the keychain count existed), and the
    // launch starts its session.
    if (previousCount < 1) setPreviousFirstOpenCount("1");
    analytics_.setDeferredAnalyticsCollection(std::nullopt);
    if (environment_.processInfo->isSystemVersionAtLeast(kSceneSessionSystemVersion) &&
        hasSceneManifest(*environment_.bundle) && isProcessPrewarmed(*environment_.processInfo)) {
      services_->reporters->reportSessionStartWhenSceneWillConnect(*this);
    } else {
      reportSessionStartOnWorkerQueueWithTimestamp(initTimestamp, false);
    }
    persistedConfig_.set(settings::loadTimestampValue, std::nullopt);
    return true;
  }

  analytics_.setDeferredAnalyticsCollection(std::nullopt);
  persistedConfig_.set(settings::loadTimestampValue, std::nullopt);
  const std::int64_t firstOpenMillis = millisOf(initTimestamp);
  persistedConfig_.set(settings::firstOpenTimestampMilliseconds, firstOpenMillis);
  reportStoredCampaignEventOnWorkerQueue(firstOpenMillis - 1);
  if (shouldAllowAdNetworkRegistration()) {
    environment_.adNetwork->registerAppForAdNetworkAttribution();
  } else {
    monitor->logWithLevel(7, 23217, "Opted out of registration for ad network attribution");
  }
  return true;
}

bool APMMeasurement::makeFirstOpenInTransaction(std::int64_t previousCount, double initTimestamp) {
  auto monitor = log();
  Error error;
  // Each step must have stored what it handles, in the transaction still
  // open: the library ends it after some failures, and what follows would
  // be stored on its own.
  const std::int64_t failedBefore = storageStepsFailed_;
  auto stored = [&] { return storageStepsFailed_ == failedBefore && database_->isInTransaction(); };

  const std::int64_t firstOpenAfterInstall =
      previousCount >= 1 || isVersionSameAsOriginalVersion() ? 1 : 0;
  const std::int64_t storedFirstOpenMillis =
      persistedConfig_.get(settings::firstOpenTimestampMilliseconds);
  const double firstOpenAfterInstallTime =
      storedFirstOpenMillis != 0 ? static_cast<double>(storedFirstOpenMillis) / 1000 : initTimestamp;
  if (auto attribute = APMUserAttribute::initWithOrigin(
          kOriginAuto, kUserPropertyFirstOpenAfterInstall,
          APMValue::initWithInt64(firstOpenAfterInstall), firstOpenAfterInstallTime)) {
    setUserAttributeOnWorkerQueue(*attribute);
  }
  auto property = database_->containsUserAttributeWithName(kUserPropertyFirstOpenAfterInstall, &error);
  if (!property) {
    monitor->logWithLevel(
        1, 23161, "Failed to query first open after install property after setting it. Error",
        error);
    return false;
  }
  if (!*property) {
    monitor->logWithLevel(1, 23162, "Failed to set first open after install property");
    return false;
  }
  if (!stored()) return false;

  const std::int64_t firstOpenMillis = millisOf(initTimestamp);
  if (auto attribute = APMUserAttribute::initWithOrigin(
          kOriginAuto, kUserPropertyFirstOpenTime,
          APMValue::initWithInt64(timestampMillisRoundedUpToNextHour(firstOpenMillis)),
          initTimestamp)) {
    setUserAttributeOnWorkerQueue(*attribute);
  }
  property = database_->containsUserAttributeWithName(kUserPropertyFirstOpenTime, &error);
  if (!property) {
    monitor->logWithLevel(1, 23020, "Failed to query first open property after setting it. Error",
                          error);
    return false;
  }
  if (!*property) {
    monitor->logWithLevel(1, 23021, "Failed to set first open property");
    return false;
  }
  if (!stored()) return false;

  auto configuration = remoteConfigInstanceOrDefault();
  const bool efficientEngagement =
      configuration->get(remoteSettings::efficientEngagementReportingEnabled);
  RawParameters parameters;
  if (previousVUDAppID_ && !previousVUDAppID_->empty()) {
    parameters.emplace("_pvud", text(*previousVUDAppID_));
  }
  parameters.emplace("_pfo", integer(previousCount));
  parameters.emplace("_uwa", integer(1 - firstOpenAfterInstall));
  if (auto deferred = analytics_.deferredAnalyticsCollection(); deferred && deferred->number() &&
                                                                *deferred->number() != 0) {
    parameters.emplace("_dac", integer(1));
  }
  if (efficientEngagement) parameters.emplace("_et", integer(1));
  const RawParameters screen = services_->reporters->screenViewReporter().screenParameters();
  if (auto firstOpen = APMEvent::initWithOrigin(kOriginAuto, false, kEventFirstOpen, initTimestamp,
                                                0, parameters)) {
    firstOpen->addScreenParameters(screen);
    handleInternalEventOnWorkerQueue(*firstOpen);
  }
  if (!stored()) return false;

  // The first open's session: a new one, unless a session counted by a
  // process killed before its first open was committed goes on.
  services_->reporters->reportFirstOpenSessionStart(*this, initTimestamp);
  if (!stored()) return false;

  if (!configuration->get(remoteSettings::redundantEngagementRemovalEnabled)) {
    RawParameters engagement{{"_et", integer(1)}};
    if (efficientEngagement) engagement.emplace("_fr", integer(1));
    if (auto event = APMEvent::initWithOrigin(kOriginAuto, false, kEventEngagement, initTimestamp,
                                              0, engagement)) {
      event->addScreenParameters(screen);
      handleInternalEventOnWorkerQueue(*event);
    }
  }
  return stored();
}

// --- Updates ---

void APMMeasurement::reportAppUpdateOnWorkerQueue() {
  APMScheduler::checkOnBackgroundThreadWithMethodName("reportAppUpdateOnWorkerQueue");
  auto identity = this->identity();
  if (!identity) return;
  const std::string& current = identity->appVersion();
  const std::string previous = persistedConfig_.get(settings::appVersion).value_or("");
  if (previous == current) return;
  persistedConfig_.set(settings::appVersion, current);
  // The first run has nothing to compare with: only the version is kept.
  if (!previous.empty()) logThroughFrontController(kAppUpdateEvent, "_pv", previous);
}

void APMMeasurement::reportOSUpdateOnWorkerQueue() {
  APMScheduler::checkOnBackgroundThreadWithMethodName("reportOSUpdateOnWorkerQueue");
  const std::string current = APMEnvironmentInfo(environment_.processInfo).deviceOSVersion();
  const std::string previous = persistedConfig_.get(settings::osVersion).value_or("");
  if (previous == current) return;
  persistedConfig_.set(settings::osVersion, current);
  if (!previous.empty()) logThroughFrontController(kOSUpdateEvent, "_po", previous);
}

// --- Stored campaign ---

void APMMeasurement::reportStoredCampaignEventOnWorkerQueue(
    std::optional<std::int64_t> clickTimestampMillis) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("reportStoredCampaignEventOnWorkerQueue:");
  APMConfigStore& preferences = *environment_.sharedPreferences;
  auto link = preferences.stringForKey(kStoredDeepLinkKey);
  if (!link || link->empty()) return;
  std::optional<double> storedAt;
  if (auto stored = preferences.numberForKey(kStoredDeepLinkTimestampKey)) {
    if (auto real = stored->real()) {
      storedAt = *real;
    } else if (auto whole = stored->integer()) {
      storedAt = static_cast<double>(*whole);
    }
  }

  RawParameters extra;
  const double timeToLive =
      remoteConfigInstanceOrDefault()->get(remoteSettings::attributionCacheTTLInterval);
  if (isStoredDeepLinkExpired(preferences, timeToLive, *environment_.clock)) {
    link = std::string(kNotSet);
    extra.emplace("utm_source", text(kNotSet));
    extra.emplace("utm_medium", text(kNotSet));
    extra.emplace("_cc", integer(1));
  } else if (storedAt) {
    extra.emplace("_cc", integer(previousHourStartMillis(millisOf(*storedAt))));
  }
  removeStoredDeepLink(preferences);
  // A link kept without its time is reported as opened now, without a
  // click time of its own.
  services_->reporters->handleOpenURLOnWorkerQueue(*this, *link, clickTimestampMillis,
                                                   storedAt.value_or(environment_.clock->now()),
                                                   extra);
}

}  // namespace measurement
