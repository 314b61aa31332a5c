// Wiping the measurement data of the controller, at start-up when the app
// identity changed and when the app asks for a reset.

#include "measurement/engine/APMMeasurement.h"

#include "measurement/foundation/APMFileUtil.h"
#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/Files.h"

#include <filesystem>

namespace measurement {

bool APMMeasurement::wipeoutAnalyticsDataAndResetComponents() {
  auto monitor = currentMonitor();
  monitor->logWithLevel(6, 23171, "Resetting measurement data");
  // The database goes first: when it cannot be reset the wipe fails with
  // the settings (the app instance ID among them) still as they were.
  if (database_) {
    Error error;
    if (!database_->reset(&error)) {
      monitor->logWithLevel(1, 23209, "Failed to reset database", error);
      return false;
    }
  }
  services_->reporters->resetPSMCounts(*this);
  previousVUDAppID_ = persistedConfig_.get(settings::appIDFromVUD);
  persistedConfig_.clearValues();
  storageCache_ = {};
  decidedAppInstanceID_.reset();
  monitor->clearMonitoringData();

  ConsentState& consent = services_->configuration->consent();
  if (remoteConfigInstanceOrDefault()->get(remoteSettings::DMAConsentEnabled) &&
      consent.adPersonalization()) {
    consent.unsetAdPersonalization();
    consent.setDefaultSettings(std::nullopt);
    consent.setDelegatedSettings(std::nullopt);
  }

  if (database_) {
    if (auto configuration = remoteConfigInstance()) configuration->reset();
    replaceSessionReporter(services_->reporters->makeSessionReporter(persistedConfig_));
    if (sessionReporter_) sessionReporter_->setReportingEnabled(enabled_);
  } else {
    // A wipe during the first set-up: the file goes before anything opens
    // it, with its journal files. A file that is not there is no failure.
    const auto path = environment_.container
                          ? measurementSupportFilePath(databaseName_, *environment_.container)
                          : measurementSupportFilePath(databaseName_);
    if (auto removed = platform::files::removeFileAndSiblings(path); !removed) {
      Error error(std::string(kFileErrorDomain), removed.error().systemError,
                  removed.error().message);
      monitor->logWithLevel(1, 23014, "Failed to delete old database file. Error", error);
    }
  }

  if (auto identity = this->identity()) {
    identity->updateIdentifiersAndWait();
    identity->resetEphemeralAppInstanceID();
    identity->resetSessionStitchingToken();
  }
  return true;
}

bool APMMeasurement::resetAnalyticsDataWithAppInstanceID(std::string_view appInstanceID) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("resetAnalyticsData");
  auto monitor = currentMonitor();
  if (appInstanceID.empty()) {
    if (!services_->configuration->consent().isAnalyticsStorageDenied()) {
      monitor->logWithLevel(1, 23167, "Cannot reset with an empty app instance ID");
      return false;
    }
    monitor->logWithLevel(7, 23218, "Resetting with an empty app instance ID");
  }
  const double loadTimestamp = analytics_.loadTimestamp();
  bool reset = false;
  scheduler_->dispatchSyncOnWorkerQueueBlockID("APMMeasurement:3729", [&] {
    reset = wipeoutAnalyticsDataAndResetComponents();
    if (!reset) return;
    persistedConfig_.set(settings::appInstanceID, appInstanceID.empty()
                                                      ? std::nullopt
                                                      : std::optional(std::string(appInstanceID)));
    // The wiped database holds it for the processes that start later.
    (void)decideAppInstanceIDOnWorkerQueue(true, nullptr);
    updatePersistedAppIDFromVUDAndDuZod();
    monitor->logWithLevel(6, 23168, "Analytics data has been reset");
    if (!isAnalyticsCollectionDeactivated() && !analytics_.deferredAnalyticsCollection()) {
      analytics_.setDeferredAnalyticsCollection(
          platform::plist::Value(std::int64_t{enabled_ ? 0 : 1}));
    }
    initTimestamp_ = loadTimestamp;
    persistedConfig_.set(settings::loadTimestampValue, platform::plist::Value(loadTimestamp));
    if (enabled_) {
      setPersonalizedAdsUserPropertyOnWorkerQueue();
      // The wipe removed "_fot": the app counts as opened for the first time.
      reportFirstOpenOnWorkerQueue();
    }
  });
  return reset;
}

}  // namespace measurement
