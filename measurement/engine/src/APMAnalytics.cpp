/*
 * Keeps the measurement state that has to survive a restart in one user-defaults suite: reset
 * markers, the deferred collection setting and the consent dictionaries with their source. Consent
 * also lives in memory in a ConsentState, which loading fills from the suite and clearing empties
 * together with it. Work passes through two queues: an operation queue that starts suspended holds
 * blocks until it is resumed, then hands each one to a serial queue where it runs. The load
 * timestamp and the event observer have a mutex each.
 */
#include "measurement/engine/APMAnalytics.h"

#include "measurement/engine/MeasurementServices.h"

#include "measurement/foundation/APMUserDefaults.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"

#include <algorithm>
#include <utility>

namespace measurement {

namespace {

constexpr std::string_view kResetRetryCountKey = "reset_retry_count";
constexpr std::string_view kAppInstanceIDAfterResetKey = "app_instance_id_after_reset";
constexpr std::string_view kNeedFirstOpenAfterResetKey = "need_first_open_after_reset";
constexpr std::string_view kDeferredAnalyticsCollectionKey = "deferred_analytics_collection";
constexpr std::string_view kConsentSettingsKey = "consent_settings";
constexpr std::string_view kConsentSettings3PKey = "consent_settings_3p";
constexpr std::string_view kConsentSettingsTCFKey = "consent_settings_tcf";
constexpr std::string_view kConsentSourceKey = "consent_source";
constexpr std::string_view kDeferredConsentResetKey = "deferred_consent_reset";
constexpr std::string_view kConsentSettingsOnStartKey = "consent_settings_on_start";

constexpr int kNoConsentSource = 100;
constexpr int kTCFSource = 5;

}  // namespace

// The load time is read once, here, from the given clock or else the system clock. The operation
// queue starts suspended, so blocks given to queueOperationWithBlock wait until
// unsuspendOperationQueue, while dispatchAsyncOnSerialQueue does not wait for it.
APMAnalytics::APMAnalytics(Environment environment)
    : suite_(std::move(environment.suite)),
      consent_(std::move(environment.consent)),
      loadTimestamp_(
          (environment.clock ? *environment.clock : platform::SystemClock::shared()).now()),
      queueOptions_{environment.clock, environment.console},
      operationQueue_(std::string(kOperationQueueName),
                      {environment.clock, environment.console, /*startSuspended=*/true}) {}

APMAnalytics::~APMAnalytics() = default;

APMAnalytics& APMAnalytics::shared() {
  // Allocated once and never deleted, so blocks that captured `this` still find the object while
  // the process exits.
  static APMAnalytics* analytics =
      new APMAnalytics({std::make_shared<APMUserDefaults>(kSuiteName), nullptr, {}, nullptr});
  return *analytics;
}

double APMAnalytics::loadTimestamp() const {
  std::lock_guard lock(loadTimestampMutex_);
  return loadTimestamp_;
}

void APMAnalytics::setLoadTimestamp(double timestamp) {
  std::lock_guard lock(loadTimestampMutex_);
  loadTimestamp_ = timestamp;
}

platform::SerialQueue& APMAnalytics::queue() {
  // The serial queue is made on first use; call_once gives callers that race here the same queue.
  std::call_once(queueOnce_, [this] {
    queue_ = std::make_unique<platform::SerialQueue>(std::string(kQueueLabel), queueOptions_);
  });
  return *queue_;
}

void APMAnalytics::dispatchAsyncOnSerialQueue(platform::Block block) {
  queue().async(std::move(block));
}

void APMAnalytics::queueOperationWithBlock(platform::Block block) {
  if (!block) return;
  // The operation only forwards: the block itself runs later on the serial queue, so a finished
  // operation does not mean a finished block. An empty block was dropped above and never reaches
  // either queue.
  operationQueue_.addOperation(
      [this, block = std::move(block)] { dispatchAsyncOnSerialQueue(block); });
}

void APMAnalytics::unsuspendOperationQueue() {
  // Resumes once only: the queue was made with one suspension, and an extra
  // resume does nothing.
  operationQueue_.resume();
}

bool APMAnalytics::isCurrentQueueSerialQueue() {
  const platform::DispatchQueue* current = platform::DispatchQueue::current();
  // Compares labels, not queue objects, so the serial queue of another instance counts as well.
  // Outside any dispatch queue `current` is null and the answer is false.
  return current && current->label() == kQueueLabel;
}

ConsentState& APMAnalytics::consent() {
  // A supplied accessor wins; without one the services must be installed before anything here
  // touches consent.
  if (consent_) return consent_();
  return measurementServices()->configuration->consent();
}

std::int64_t APMAnalytics::resetRetryCount() {
  return suite_->integerForKey(kResetRetryCountKey);
}

void APMAnalytics::setResetRetryCount(std::int64_t count) {
  // Zero and negative counts are stored as no key at all: 0 and -3 both remove it, 1 is written.
  if (count < 1) {
    suite_->removeObjectForKey(kResetRetryCountKey);
  } else {
    suite_->setInteger(count, kResetRetryCountKey);
  }
}

bool APMAnalytics::needFirstOpenAfterReset() {
  return suite_->boolForKey(kNeedFirstOpenAfterResetKey);
}

void APMAnalytics::setNeedFirstOpenAfterReset(bool need) {
  // False is written as a value of its own; only removeNeedFirstOpenAfterReset takes the key away.
  suite_->setBool(need, kNeedFirstOpenAfterResetKey);
}

void APMAnalytics::removeNeedFirstOpenAfterReset() {
  suite_->removeObjectForKey(kNeedFirstOpenAfterResetKey);
}

std::optional<std::string> APMAnalytics::appInstanceIDAfterReset() {
  return suite_->stringForKey(kAppInstanceIDAfterResetKey);
}

void APMAnalytics::setAppInstanceIDAfterReset(std::optional<std::string> appInstanceID) {
  if (appInstanceID) {
    suite_->setObject(platform::plist::Value(std::move(*appInstanceID)),
                      kAppInstanceIDAfterResetKey);
  } else {
    suite_->removeObjectForKey(kAppInstanceIDAfterResetKey);
  }
}

std::optional<platform::plist::Value> APMAnalytics::deferredAnalyticsCollection() {
  return suite_->numberForKey(kDeferredAnalyticsCollectionKey);
}

void APMAnalytics::setDeferredAnalyticsCollection(std::optional<platform::plist::Value> value) {
  suite_->setObject(std::move(value), kDeferredAnalyticsCollectionKey);
}

std::optional<ConsentSettings> APMAnalytics::consentSettingsForKey(std::string_view key) {
  auto stored = suite_->dictionaryForKey(key);
  // Nothing stored gives nullopt, whereas a stored dictionary without usable entries gives an
  // empty map. loadPersistedConsentSettings relies on the difference: an empty map still counts as
  // found.
  if (!stored) return std::nullopt;
  ConsentSettings settings;
  for (const auto& [type, status] : *stored) {
    // Entries whose status is not a string are skipped rather than failing the whole dictionary.
    if (const std::string* text = status.string()) settings.emplace(type, *text);
  }
  return settings;
}

std::optional<ConsentSettings> APMAnalytics::consentSettingsTCF() {
  return consentSettingsForKey(kConsentSettingsTCFKey);
}
std::optional<ConsentSettings> APMAnalytics::consentSettings3P() {
  return consentSettingsForKey(kConsentSettings3PKey);
}
std::optional<ConsentSettings> APMAnalytics::consentSettings1P() {
  return consentSettingsForKey(kConsentSettingsKey);
}
std::optional<ConsentSettings> APMAnalytics::consentSettings1PStart() {
  return consentSettingsForKey(kConsentSettingsOnStartKey);
}

namespace {

// The inverse of consentSettingsForKey: each status is written as a string, the only kind that
// reads back.
platform::plist::Value dictionaryOf(const ConsentSettings& settings) {
  platform::plist::Dictionary dictionary;
  for (const auto& [type, status] : settings)
    dictionary.emplace(type, platform::plist::Value(status));
  return platform::plist::Value(std::move(dictionary));
}

}  // namespace

void APMAnalytics::setConsentSettings1PStart(const ConsentSettings& settings) {
  suite_->setObject(dictionaryOf(settings), kConsentSettingsOnStartKey);
}

std::optional<platform::plist::Value> APMAnalytics::deferredResetOnDeniedConsent() {
  return suite_->objectForKey(kDeferredConsentResetKey);
}

void APMAnalytics::removeStartUpConsentSettings() {
  suite_->removeObjectForKey(kConsentSettingsOnStartKey);
}

void APMAnalytics::removeDeferredResetOnDeniedConsent() {
  suite_->removeObjectForKey(kDeferredConsentResetKey);
}

void APMAnalytics::persistConsentSettings(const ConsentSettings& settings, int source) {
  // The test for 5 must come first, since 5 is also below 21. So 5 goes to the TCF key, 20 to the
  // 3P key, and 21 or 40 to the remaining one. The other two dictionaries stay as they were, but
  // the single source key is overwritten on each call.
  std::string_view key = source == kTCFSource ? kConsentSettingsTCFKey
                         : source < 21        ? kConsentSettings3PKey
                                              : kConsentSettingsKey;
  suite_->setObject(dictionaryOf(settings), key);
  suite_->setInteger(source, kConsentSourceKey);
}

int APMAnalytics::persistedConsentSource() {
  auto stored = suite_->numberForKey(kConsentSourceKey);
  if (!stored) return kNoConsentSource;
  // Clamped before narrowing, so a stored 3000000000 becomes 2147483647 instead of wrapping to a
  // negative source.
  return static_cast<int>(
      std::clamp<std::int64_t>(APMConfigStore::int64FromValue(stored), INT32_MIN, INT32_MAX));
}

void APMAnalytics::loadPersistedConsentSettings() {
  // Without a stored source the consent in memory is left untouched, even if dictionaries are
  // present.
  if (!suite_->numberForKey(kConsentSourceKey)) return;
  const int stored = persistedConsentSource();
  // The order is the precedence: the first dictionary found is used alone and the later ones are
  // neither read nor merged.
  const std::pair<std::string_view, int> sources[] = {
      {kConsentSettingsTCFKey, kTCFSource}, {kConsentSettings3PKey, 20}, {kConsentSettingsKey, 40}};
  for (const auto& [key, rank] : sources) {
    if (auto settings = consentSettingsForKey(key)) {
      consent().setConsentSettings(std::move(settings));
      // The source never ends above the rank of the dictionary used: a stored 40 with TCF settings
      // present becomes 5, while a stored 30 with only the last dictionary stays 30.
      consent().setConsentSource(std::min(stored, rank));
      return;
    }
  }
  // No dictionary was found, so only the source is restored.
  consent().setConsentSource(stored);
}

void APMAnalytics::clearConsent() {
  // Every consent key goes, along with the settings in memory, so a later load finds nothing to
  // bring back. The reset markers and the deferred collection setting are not consent and stay.
  for (std::string_view key :
       {kConsentSourceKey, kConsentSettings3PKey, kConsentSettingsKey, kConsentSettingsOnStartKey,
        kDeferredConsentResetKey, kConsentSettingsTCFKey}) {
    suite_->removeObjectForKey(key);
  }
  consent().clearAllSettings();
}

void APMAnalytics::notifyEventListeners(const APMEvent& event) {
  std::function<void(const APMEvent&)> observer;
  {
    std::lock_guard lock(listenersMutex_);
    // Copied under the lock and called outside it, so an observer may replace itself without
    // deadlock. One replaced meanwhile can still receive this event.
    observer = eventListenerObserver_;
  }
  if (observer) observer(event);
}

void APMAnalytics::setEventListenerObserver(std::function<void(const APMEvent&)> observer) {
  std::lock_guard lock(listenersMutex_);
  eventListenerObserver_ = std::move(observer);
}

}  // namespace measurement
