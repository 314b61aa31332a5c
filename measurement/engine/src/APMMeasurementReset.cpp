// Wiping the measurement data of the controller.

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

// Clears stored values and monitoring data first, then the database, then refreshes the identity.
// Only a failed reset of an open database returns false; by then the earlier steps are done and
// not undone, while the session reporter and identity are left as they were.
bool APMMeasurement::wipeoutAnalyticsDataAndResetComponents() {
  auto monitor = currentMonitor();
  monitor->logWithLevel(6, 23171, "Resetting measurement data");
  services_->reporters->resetPSMCounts(*this);
  // Read before clearValues() so that the member keeps the ID from before the wipe.
  previousVUDAppID_ = persistedConfig_.get(settings::appIDFromVUD);
  persistedConfig_.clearValues();
  monitor->clearMonitoringData();

  ConsentState& consent = services_->configuration->consent();
  // Consent is touched only when the remote setting is on and an ad personalization value is
  // present.
  if (remoteConfigInstanceOrDefault()->get(remoteSettings::DMAConsentEnabled) &&
      consent.adPersonalization()) {
    consent.unsetAdPersonalization();
    consent.setDefaultSettings(std::nullopt);
    consent.setDelegatedSettings(std::nullopt);
  }

  if (database_) {
    Error error;
    if (!database_->reset(&error)) {
      monitor->logWithLevel(1, 23209, "Failed to reset database", error);
      return false;
    }
    if (auto configuration = remoteConfigInstance()) configuration->reset();
    // A new reporter replaces the one from before the wipe and has to be told the current enabled
    // state again; the factory may return none.
    sessionReporter_ = services_->reporters->makeSessionReporter(persistedConfig_);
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
      // Only logged: unlike a failed database reset, this does not stop the wipe, and the method
      // still returns true.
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

}  // namespace measurement
