#pragma once

#include "measurement/foundation/APMPersistentDictionary.h"

#include "platform/dispatch/CancelToken.h"
#include "platform/foundation/Plist.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform {
class Clock;
class Console;
class Container;
class Random;
class SerialQueue;
}  // namespace platform

namespace measurement {

class APMConfigStore;
class APMPersistentDictionary;

// How a setting is read and written.
enum class SettingAccess {
  // On the settings queue; a write schedules a synchronize.
  Typed,
  // On the settings queue; a write schedules nothing.
  NoSync,
  // Straight on the store, not on the queue; a write schedules nothing.
  Direct,
  // In the application's own preferences, written to disk at once.
  SharedPreferences,
};

// One persisted setting: its property name, its key and how it is reached.
// `T` is the value type: double, std::int64_t, bool (stored as the integer 1
// or 0, read as non-zero), std::string, a number (platform::plist::Value,
// returned as stored), a dictionary or data.
template <class T>
struct Setting {
  std::string_view name;
  std::string_view key;
  SettingAccess access = SettingAccess::Typed;
};

using NumberValue = platform::plist::Value;

// The settings of the measurement component.
namespace settings {
using enum SettingAccess;
using platform::plist::Data;
using platform::plist::Dictionary;
inline constexpr Setting<double> lastDeleteStaleBundlesTimestamp{"lastDeleteStaleBundlesTimestamp", "/dudero/measurement/last_delete_stale"};
inline constexpr Setting<NumberValue> searchAdCampaignValue{"searchAdCampaignValue", "/dudero/measurement/is_search_ad_campaign", Direct};
inline constexpr Setting<double> lastSearchAdLookUpTimestamp{"lastSearchAdLookUpTimestamp", "/dudero/measurement/search_ad_last_attempt_timestamp"};
inline constexpr Setting<std::int64_t> searchAdRetryCount{"searchAdRetryCount", "/dudero/measurement/search_ad_number_of_retries"};
inline constexpr Setting<std::string> appInstanceID{"appInstanceID", "/dudero/measurement/app_instance_id"};
inline constexpr Setting<std::string> appIDFromVUD{"appIDFromVUD", "/dudero/measurement/vud_app_id"};
inline constexpr Setting<std::string> appIDFromDuZod{"appIDFromDuZod", "/dudero/measurement/duzod_app_id"};
inline constexpr Setting<std::string> hashedResettableDeviceID{"hashedResettableDeviceID", "/dudero/measurement/hashed_idfa"};
inline constexpr Setting<std::string> diversionKey{"diversionKey", "/dudero/measurement/diversion_key"};
inline constexpr Setting<std::string> configServerLastModifiedString{"configServerLastModifiedString", "/dudero/measurement/last_modified_since_key"};
inline constexpr Setting<std::string> configServerETag{"configServerETag", "/dudero/measurement/config_etag"};
inline constexpr Setting<std::int64_t> measurementEnabledState{"measurementEnabledState", "/dudero/measurement/measurement_enabled_state", SharedPreferences};
inline constexpr Setting<double> lastBackoffTimestamp{"lastBackoffTimestamp", "/dudero/measurement/last_backoff"};
inline constexpr Setting<double> lastSuccessfulUploadTimestamp{"lastSuccessfulUploadTimestamp", "/dudero/measurement/last_successful_upload"};
inline constexpr Setting<double> lastFailedUploadTimestamp{"lastFailedUploadTimestamp", "/dudero/measurement/last_failed_upload"};
inline constexpr Setting<std::string> appVersion{"appVersion", "/dudero/measurement/app_version"};
inline constexpr Setting<std::string> osVersion{"osVersion", "/dudero/measurement/os_version"};
inline constexpr Setting<double> lastMonitorDataSampledTimestamp{"lastMonitorDataSampledTimestamp", "/dudero/measurement/last_monitor_data_sampled_timestamp"};
inline constexpr Setting<std::int64_t> firstOpenTimestampMilliseconds{"firstOpenTimestampMilliseconds", "/dudero/measurement/first_open_timestamp_ms"};
inline constexpr Setting<NumberValue> loadTimestampValue{"loadTimestampValue", "/dudero/measurement/load_timestamp", NoSync};
inline constexpr Setting<NumberValue> deferredDeepLinkRetrievalComplete{"deferredDeepLinkRetrievalComplete", "/dudero/measurement/deep_link_retrieval_complete", NoSync};
inline constexpr Setting<std::int64_t> deferredDeepLinkRetryCount{"deferredDeepLinkRetryCount", "/dudero/measurement/deep_link_retry_count"};
inline constexpr Setting<NumberValue> allowPersonalizedAds{"allowPersonalizedAds", "/dudero/measurement/allow_personalized_ads", NoSync};
inline constexpr Setting<std::string> zavizeziFeatureRollouts{"zavizeziFeatureRollouts", "/dudero/measurement/zavizezi_feature_rollouts"};
inline constexpr Setting<bool> shouldSetLastAdvertisingIDResetUserProperty{"shouldSetLastAdvertisingIDResetUserProperty", "/dudero/measurement/set_last_advertising_id_reset"};
inline constexpr Setting<bool> unmatchedFirstOpenWithoutIDFA{"unmatchedFirstOpenWithoutIDFA", "/dudero/measurement/unmatched_first_open"};
inline constexpr Setting<NumberValue> previousFirstOpenCount{"previousFirstOpenCount", "/dudero/measurement/previous_first_open_count"};
inline constexpr Setting<std::string> previousBundledConsentSignals{"previousBundledConsentSignals", "/dudero/measurement/previous_bundled_consent_signals"};
inline constexpr Setting<Data> adCampaignInfoBuffer{"adCampaignInfoBuffer", "/dudero/measurement/ad_campaign_info_buffer"};
inline constexpr Setting<double> lastSessionActivityClockTime{"lastSessionActivityClockTime", "/dudero/measurement/last_engagement_end"};
inline constexpr Setting<std::int64_t> sessionNumber{"sessionNumber", "/dudero/measurement/session_number"};
inline constexpr Setting<Dictionary> defaultEventParameters{"defaultEventParameters", "/dudero/measurement/default_event_parameters"};
inline constexpr Setting<std::int64_t> lastUploadedEventTimestampMillis{"lastUploadedEventTimestampMillis", "/dudero/measurement/last_uploaded_event_millis"};
inline constexpr Setting<std::int64_t> SKANEvaluationEventTimeMillis{"SKANEvaluationEventTimeMillis", "/dudero/measurement/skan_evaluation_event_time_millis"};
inline constexpr Setting<std::int64_t> SKANEvaluationUpdateBackoffMillis{"SKANEvaluationUpdateBackoffMillis", "/dudero/measurement/skan_evaluation_update_backoff_millis"};

// Read-only: the random offset of the measurement day, drawn on first read.
inline constexpr std::string_view kMidnightOffsetKey = "/dudero/measurement/midnight_offset";

// Every setting above but the midnight offset, for code that walks them all.
using AnySetting = std::variant<const Setting<double>*, const Setting<std::int64_t>*, const Setting<bool>*,
                                const Setting<std::string>*, const Setting<NumberValue>*,
                                const Setting<Dictionary>*, const Setting<Data>*>;
inline constexpr AnySetting kAll[] = {
    &lastDeleteStaleBundlesTimestamp, &searchAdCampaignValue, &lastSearchAdLookUpTimestamp,
    &searchAdRetryCount, &appInstanceID, &appIDFromVUD, &appIDFromDuZod, &hashedResettableDeviceID,
    &diversionKey, &configServerLastModifiedString, &configServerETag, &measurementEnabledState,
    &lastBackoffTimestamp, &lastSuccessfulUploadTimestamp, &lastFailedUploadTimestamp, &appVersion,
    &osVersion, &lastMonitorDataSampledTimestamp, &firstOpenTimestampMilliseconds, &loadTimestampValue,
    &deferredDeepLinkRetrievalComplete, &deferredDeepLinkRetryCount, &allowPersonalizedAds,
    &zavizeziFeatureRollouts, &shouldSetLastAdvertisingIDResetUserProperty, &unmatchedFirstOpenWithoutIDFA,
    &previousFirstOpenCount, &previousBundledConsentSignals, &adCampaignInfoBuffer,
    &lastSessionActivityClockTime, &sessionNumber, &defaultEventParameters,
    &lastUploadedEventTimestampMillis, &SKANEvaluationEventTimeMillis, &SKANEvaluationUpdateBackoffMillis,
};
}  // namespace settings

struct APMPersistedConfigEnvironment {
  // Null pointers mean the process-wide ones; each must outlive the
  // settings.
  const platform::Container* container = nullptr;
  platform::Clock* clock = nullptr;
  platform::Random* random = nullptr;
  platform::Console* console = nullptr;
  // The application's own preferences; empty: the shared ones.
  std::shared_ptr<APMConfigStore> sharedPreferences;
  // Drops a preferences suite the process holds (after its file moved).
  std::function<void(std::string_view suite)> forgetPreferencesSuite;
  // How long a write waits for another process's lock on the settings.
  std::chrono::milliseconds lockWait = kFolderLockWait;
};

// The component's small persistent state, kept in a plist store in the
// support folder named after the suite (the measurement-enabled state lives
// in the application's own preferences instead). Every accessor is safe from
// any thread but the settings queue itself; reads see the caller's own
// writes at once. Writes reach the file about a second after a burst.
class APMPersistedConfig {
 public:
  using Environment = APMPersistedConfigEnvironment;

  // Null for an empty name or when the store cannot be opened. Moves a
  // legacy preferences-suite file of the same name into the support folder
  // first.
  static std::unique_ptr<APMPersistedConfig> make(std::string_view suiteName, Environment environment = {});
  // The process's settings (logged, 27001, when they cannot be made).
  static APMPersistedConfig* sharedInstance();
  // The process's settings when they were made, without making them.
  static APMPersistedConfig* sharedInstanceIfMade();
  // Cancels a scheduled synchronize; a pending store write still happens.
  ~APMPersistedConfig();
  APMPersistedConfig(const APMPersistedConfig&) = delete;
  APMPersistedConfig& operator=(const APMPersistedConfig&) = delete;

  double get(const Setting<double>& setting);
  std::int64_t get(const Setting<std::int64_t>& setting);
  bool get(const Setting<bool>& setting);
  std::optional<std::string> get(const Setting<std::string>& setting);
  std::optional<NumberValue> get(const Setting<NumberValue>& setting);
  std::optional<platform::plist::Dictionary> get(const Setting<platform::plist::Dictionary>& setting);
  std::optional<platform::plist::Data> get(const Setting<platform::plist::Data>& setting);

  void set(const Setting<double>& setting, double value);
  void set(const Setting<std::int64_t>& setting, std::int64_t value);
  void set(const Setting<bool>& setting, bool value);
  // nullopt removes the value.
  void set(const Setting<std::string>& setting, std::optional<std::string> value);
  // Only numbers are stored; nullopt removes the value.
  void set(const Setting<NumberValue>& setting, std::optional<NumberValue> value);
  void set(const Setting<platform::plist::Dictionary>& setting,
           std::optional<platform::plist::Dictionary> value);
  void set(const Setting<platform::plist::Data>& setting, std::optional<platform::plist::Data> value);

  // Seconds in [0, 86400), subtracted from the time before dividing by a day
  // to get the measurement day; random, drawn on first read and kept until
  // clearValues.
  double midnightOffset();

  // Runs `change` (which reads and writes these settings) on the settings'
  // queue as one step no other process's settings come between: what they
  // wrote is read first, and what `change` sets is on disk before another
  // process may go on (APMPersistentDictionary::exclusively). For a value
  // made once however many processes start together: the app instance ID,
  // the midnight offset. A lock another process keeps past the store's
  // wait does not hold it up: `change` runs, and its write waits for the
  // lock; the app instance ID or midnight offset it made is then this
  // process's own, and gives way to another process's found in the file.
  void exclusively(const std::function<void()>& change);
  // Sets a value made once for all processes (the app instance ID) as it
  // was decided with them elsewhere (in the database they share): written
  // as any change, never given up for another process's.
  void setDecided(const Setting<std::string>& setting, std::string value);

  // Removes every stored value but the measurement-enabled state.
  void clearValues();
  // Writes to disk now; on the main thread only schedules the write.
  void synchronizeToDisk();
  // Writes to disk now from any thread, the main one included, and drops a
  // scheduled synchronize: the end of the process. A lock another process
  // holds on the settings is waited for once more, then the user is told
  // (APMPersistentDictionary::persistAtEnd).
  void synchronizeToDiskNow();
  // Schedules a synchronize one second from now, replacing one scheduled
  // before.
  void scheduleSynchronizeToDisk();
  void cancelScheduledSynchronize();

  const std::string& name() const { return name_; }
  APMPersistentDictionary& store() { return *store_; }
  // Waits until the settings queue has run what is due (tests).
  void waitForQueuedWork();

 private:
  APMPersistedConfig(std::string name, std::unique_ptr<APMPersistentDictionary> store,
                     Environment environment);
  APMConfigStore& storeFor(SettingAccess access);
  template <class F>
  auto onQueue(SettingAccess access, F&& f);
  void afterWrite(SettingAccess access);

  const std::string name_;
  std::unique_ptr<APMPersistentDictionary> store_;
  std::shared_ptr<APMConfigStore> sharedPreferences_;
  platform::Random& random_;
  std::mutex lock_;
  platform::CancelToken synchronizeBlock_;
  // Declared last: destroyed first, so no queued block outlives the fields.
  std::unique_ptr<platform::SerialQueue> serialQueue_;
};

}  // namespace measurement
