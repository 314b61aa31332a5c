// The front controller's entries that change or read the user's state
// rather than log an event: consent, the reset, the app instance ID and
// on-device conversion data.

#include "measurement/engine/APMAnalytics.h"

#include "measurement/engine/APMMeasurement.h"

#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNameTables.h"

#include "platform/foundation/Clock.h"

#include <exception>

namespace measurement {

namespace {

// Length of the pause that queueOperationWithBlockThenWait puts on the operation queue.
constexpr double kOperationPauseSeconds = 0.5;

std::shared_ptr<APMMonitor> log() {
  return currentMonitor();
}

// Any key other than the two tested here falls through to the first-party source, so an unknown
// key is accepted, not rejected.
int consentSourceForKey(std::string_view key) {
  if (key == APMAnalytics::kConsentSettingsTCFKey) return consent_source::kTCF;
  if (key == APMAnalytics::kConsentSettings3PKey) return consent_source::kPublic3P;
  return consent_source::kFrontController1P;
}

}  // namespace

// The suspended check comes after queueing: during a pause the block stays queued and the call
// returns at once, since waiting on a suspended queue would block until something resumed it. Of
// two calls 0.1 seconds apart, the first waits for its block and pauses the queue; the second only
// queues, and its block can start when the pause ends about 0.4 seconds later.
void APMAnalytics::queueOperationWithBlockThenWait(platform::Block block) {
  queueOperationWithBlock(std::move(block));
  if (operationQueue_.isSuspended()) return;
  operationQueue_.waitUntilAllOperationsAreFinished();
  // What comes next waits a moment, so the handed-on work is under way
  // before more piles up behind it.
  operationQueue_.suspend();
  queue().asyncAfter(kOperationPauseSeconds, [this] { operationQueue_.resume(); });
}

// --- Consent ---

void APMAnalytics::setConsent(const platform::plist::Dictionary& settings) {
  setConsent(settings, kConsentSettingsKey);
}

void APMAnalytics::setConsent(const platform::plist::Dictionary& settings, std::string_view key) {
  ConsentState& state = consent();
  // With no source recorded yet, the persisted settings come first, so that the priority test and
  // the change test below work against earlier consent and not a blank state.
  if (state.consentSource() == consent_source::kNone) loadPersistedConsentSettings();
  ConsentSettings valid;
  // Each entry is judged alone: one granted type beside one with an unknown word still applies the
  // first.
  for (auto& [type, status] : state.consentSettingsFromDictionary(settings)) {
    if (status == kConsentGranted || status == kConsentDenied) {
      valid.emplace(type, status);
    } else {
      log()->logWithLevel(3, 25042,
                          "Valid consent values are 'granted' and 'denied'. Ignoring invalid "
                          "consent setting",
                          status);
    }
  }
  if (valid.empty()) {
    log()->logWithLevel(3, 25041, "Discarding empty consent settings");
    return;
  }
  const int source = consentSourceForKey(key);
  if (!state.isConsentSourceHigherPriority(source)) {
    log()->logWithLevel(3, 25043, "Ignoring lower priority consent settings");
    return;
  }
  // Must be read before updateSettings, which replaces the state that the _dcu change test
  // compares with.
  const bool adUserDataWasDenied = state.isAdUserDataDenied();
  state.updateSettings(valid, source);
  persistConsentSettings(state.consentSettings().value_or(ConsentSettings{}), source);
  if (source == consent_source::kPublic3P) log()->logWithLevel(8, 25055, state.description());

  auto configuration = APMMeasurement::remoteConfig();
  if (configuration->get(remoteSettings::dcuEventFeatureEnabled) &&
      !configuration->consentDefaults().empty() &&
      state.didAdUserDataConsentChange(adUserDataWasDenied)) {
    logInternalEventWithOrigin("auto", "_dcu", {{"_r", RawValue(std::int64_t{1})}});
  }
  // Only a call that itself names ad personalization rewrites the property, and the value comes
  // from the updated state, not the argument.
  if (configuration->get(remoteSettings::DMAConsentEnabled) &&
      valid.contains(kConsentAdPersonalization)) {
    if (auto allowed = state.adPersonalization()) {
      setUserPropertyString(std::string(*allowed ? "YES" : "NO"), kAllowPersonalizedAdsProperty);
    }
  }
}

// --- Reset and identity ---

void APMAnalytics::resetAnalyticsData() {
  setLoadTimestamp(clock_.now());
  // Raised before the attempt and zeroed only after a successful wipe, so a failed or interrupted
  // reset leaves its trace.
  setResetRetryCount(resetRetryCount() + 1);
  setNeedFirstOpenAfterReset(true);
  std::string appInstanceID;
  try {
    appInstanceID = APMIdentity::randomAppInstanceID(random_);
  } catch (const std::exception&) {
    // A random source that fails gives no ID, like an empty one.
    appInstanceID.clear();
  }
  if (appInstanceID.empty()) {
    log()->logWithLevel(1, 25039, "Cannot generate a new app instance ID");
    return;
  }
  std::optional<std::string> used;
  // With analytics storage denied the new ID is neither stored nor handed to the wipe, which is
  // queued all the same.
  if (!consent().isAnalyticsStorageDenied()) {
    used = appInstanceID;
    setAppInstanceIDAfterReset(appInstanceID);
  }
  queueOperationWithBlock([this, used] {
    auto controller = APMMeasurement::sharedInstance();
    // Without a controller nothing was wiped: the keys stay, so the next
    // start wipes.
    if (!controller || !controller->resetAnalyticsDataWithAppInstanceID(used.value_or(""))) {
      log()->logWithLevel(1, 25037, "Failed to reset Analytics data");
      return;
    }
    setResetRetryCount(0);
    // A later reset may have stored its own ID before this block ran. If the first reset stored A
    // and the second B, the first block finds B and leaves it for the second to clear.
    if (used && appInstanceIDAfterReset() == used) setAppInstanceIDAfterReset(std::nullopt);
  });
}

std::optional<std::string> APMAnalytics::appInstanceID() {
  if (consent().isAnalyticsStorageDenied()) return std::nullopt;
  // The ID of a pending reset wins over the stored identity, so callers see it before the queued
  // wipe has run.
  if (auto afterReset = appInstanceIDAfterReset(); afterReset && !afterReset->empty()) {
    return afterReset;
  }
  auto identity = measurementEnvironment().resolved().identity();
  return identity ? identity->appInstanceID() : std::nullopt;
}

// --- On-device conversion data ---

void APMAnalytics::setUserData(platform::plist::Dictionary userData) {
  queueOperationWithBlockThenWait(
      [this, userData = std::move(userData)] { setUserDataOnSerialQueue(userData); });
}

void APMAnalytics::setUserDataOnSerialQueue(const platform::plist::Dictionary& userData) {
  if (!analyticsEnabled_) {
    log()->logWithLevel(4, 25044, "Analytics is disabled. User data not set.");
    return;
  }
  auto controller = APMMeasurement::sharedInstance();
  if (!controller) return;
  // Held weakly, so a waiting block does not keep the controller alive; if it has gone by then,
  // the data is dropped.
  std::weak_ptr<APMMeasurement> weak = controller;
  controller->scheduler().scheduleOnWorkerQueueBlockID("APMMeasurement:3190",
                                                       [weak, services = reporters(), userData] {
                                                         if (auto strong = weak.lock())
                                                           services->setUserData(*strong, userData);
                                                       });
}

}  // namespace measurement
