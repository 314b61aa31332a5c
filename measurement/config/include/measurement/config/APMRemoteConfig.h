#pragma once

#include "measurement/config/APMEventEditingFactory.h"
#include "measurement/config/APMSettingNumber.h"
#include "measurement/config/ExperimentService.h"

#include "measurement/engine/ConfigSettings.h"
#include "measurement/engine/ConfigurationServices.h"
#include "measurement/engine/MeasurementEndpoints.h"

#include "measurement/wire/APMPBMessages.h"

#include "platform/foundation/ConcurrentMap.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {
class Clock;
}

namespace measurement {

class APMDatabase;
class APMIdentifiers;
class APMIdentitySupport;

// What a setting key holds in the cache: the string the configuration
// delivered, until a reader replaces it with its parsed (or default) number.
using APMCachedSetting = std::variant<std::string, APMSettingNumber>;

struct APMRemoteConfigEnvironment {
  // The service's addresses; empty: those of the process's measurement
  // services.
  std::optional<MeasurementEndpoints> endpoints;
  // Whether the user authorised tracking; null: the platform's.
  std::shared_ptr<APMIdentitySupport> identitySupport;
  // Null: the process's clock. Must outlive the configuration.
  platform::Clock* clock = nullptr;
  // Whose origin decides which app ID a configuration must carry; null: the
  // process's. Must outlive the configuration.
  APMIdentifiers* identifiers = nullptr;
  // Makes the hosts of the configuration's event-editing programs; null: no
  // program runs.
  std::shared_ptr<APMEventEditingFactory> eventEditingFactory;
};

// The measurement configuration of one app: the server's configuration
// message, stored in the measurement database, turned into typed settings,
// per-event rules, data controls, consent defaults and the event-editing
// program host. Until a configuration is parsed every setting answers its
// default. Two settings give way to flags of the experiment service, with
// which each configuration registers as "measurement".
//
// Settings are read from any thread. A reader parses a key's configured
// string once and caches the outcome until the next configuration or reset;
// two readers racing on one key cache one outcome. Parsing, updating and
// the database run on the measurement worker queue.
class APMRemoteConfig final : public RemoteConfig {
 public:
  using Environment = APMRemoteConfigEnvironment;
  // Turns a parsed number into the unit a reader answers in, or refuses it.
  using NumberTransform = std::function<std::optional<APMSettingNumber>(const APMSettingNumber&)>;

  // The process's shared instance without app ID: every setting at its
  // default, nothing to update.
  static std::shared_ptr<APMRemoteConfig> defaultInstance();

  // The configuration of a controller: stored in `database` and read back
  // from it now. Null (logged) for an empty app ID or no database. A null
  // manager means no experiment service.
  static std::shared_ptr<APMRemoteConfig> make(std::string_view appID, std::shared_ptr<APMDatabase> database,
                                               std::shared_ptr<ExperimentService> experimentManager,
                                               Environment environment = {});
  // Registers with the experiment manager, when there is one, and takes
  // over a snapshot left from an earlier run. Without an app ID and without
  // a database it is a default instance; otherwise `measurementConfig` is
  // checked, stored and put in force, or, when none is given, the stored
  // one is put in force. The database is held weakly.
  APMRemoteConfig(std::optional<std::string> appID, std::shared_ptr<APMDatabase> database,
                  const APMPBMeasurementConfig* measurementConfig, std::shared_ptr<ExperimentService> experimentManager,
                  Environment environment = {});
  // A configuration for `appID` with no database and no experiment service;
  // without an app ID it is a default instance.
  explicit APMRemoteConfig(std::optional<std::string> appID, Environment environment = {});
  ~APMRemoteConfig() override;
  APMRemoteConfig(const APMRemoteConfig&) = delete;
  APMRemoteConfig& operator=(const APMRemoteConfig&) = delete;

  bool isDefaultInstance() const { return isDefaultInstance_; }
  const std::optional<std::string>& appID() const { return appID_; }

  // --- The configuration ---

  // Checks the configuration against this app, stores it and puts it in
  // force. NO (logged) when refused (a default instance, no configuration,
  // another app's, a store that fails); nothing changes then. Worker queue.
  bool updateMeasurementConfig(const APMPBMeasurementConfig& config) override;
  bool updateMeasurementConfig(const APMPBMeasurementConfig* config);
  // The stored configuration; nothing (logged) for a default instance, a
  // failed query or nothing stored. Worker queue.
  std::optional<APMPBMeasurementConfig> measurementConfigFromDatabase();
  // Makes `config` the configuration in force and parses it (a configuration
  // already stored, or just stored).
  void useMeasurementConfig(const APMPBMeasurementConfig& config);
  void useMeasurementConfig(APMPBMeasurementConfig&& config);
  // Fills the caches from `config`: settings, per-event rules, the
  // event-editing host, data controls, consent, on-device-conversion
  // settings. A configuration without settings changes nothing (logged); one
  // for another app is ignored.
  void parseRemoteConfigFromMeasurementConfig(const APMPBMeasurementConfig& config);
  // The configuration in force with everything parsed from it: settings,
  // per-event rules, data controls, consent, the program host. Experiment
  // flags are not part of it.
  std::unique_ptr<SavedState> saveState() override;
  void restoreState(std::unique_ptr<SavedState> state) override;
  // Empties every cache, counts the device as in the DMA region again,
  // unless this is a default instance drops the configuration in force, and
  // resets the experiment service. The program host stays.
  void reset() override;

  // The configuration's version; -1 for none.
  std::int64_t version() override;
  std::optional<std::string> uploadSubdomain();
  // Where batches go: the alternative endpoint for an app the user
  // authorised to track, in its subdomain form when the configuration names
  // a subdomain.
  std::string uploadURL() override;
  // Nothing (logged) for an empty platform or a default instance.
  std::optional<std::string> remoteConfigURL(std::string_view platform, std::int64_t sdkVersion,
                                             std::int64_t runtimeVersion) override;
  std::vector<std::string> dataControls() override;

  // Seconds since 1970 of the last stored configuration; 0 for none (a
  // default instance and a failed query log). Whether that lies at least the
  // cache time away, either way (a default instance logs and answers NO).
  double lastRemoteConfigUpdateTimestamp() override;
  bool isExpired() override;

  // --- The experiment service ---

  // Activates the snapshot the service announced, if one is waiting, and
  // copies the flags again; NO when none waits or activation fails
  // (logged).
  bool activateNewSnapshot() override;
  std::vector<std::uint64_t> experimentIDs() override;
  // Copies the experiment flag the settings consult into the flag cache.
  void updateCachedExperimentFlags();
  // The client's observer: a snapshot waits; a fetch failed (logged);
  // whether to fetch (only while the measurement controller exists and is
  // enabled).
  void clientDidReceiveNewSnapshot(ExperimentClient& client);
  void clientDidReceiveFetchError(ExperimentClient& client, const Error* error);
  bool shouldFetchExperimentsForClient(ExperimentClient& client);

  // The host of the configuration's first event-editing program, or null.
  std::shared_ptr<EventEditingHost> eventEditing() override;

  // --- Per-event rules (internal event names) ---

  // Nothing (logged) for an empty name.
  std::shared_ptr<const APMPBEventConfig> eventConfigWithName(std::string_view name);
  // The rule's blocklist flag when set; else the public or internal switch.
  bool isEventBlocklisted(std::string_view name) override;
  bool isEventCustomConversion(std::string_view name) override;
  bool eventHasSamplingRate(std::string_view name) override;
  // The rule's rate when within 2...65535, else 1.
  std::int32_t samplingRateForEvent(std::string_view name) override;

  // --- Consent and region ---

  ConsentSettings consentDefaults() override;
  ConsentSettings consentDelegations() override;
  ConsentSettings regionalDefaults() override;
  std::set<std::string> corePlatformServices() override;
  bool isDMARegion() override { return isDMARegion_; }

  // --- Settings ---

  // The settings of the table; the two with an experiment flag ask the
  // flag first, and maxPSMStartCount is 10 in debug mode.
  std::int32_t get(const ConfigSetting<std::int32_t>& setting) override;
  std::int64_t get(const ConfigSetting<std::int64_t>& setting) override;
  bool get(const ConfigSetting<bool>& setting) override;
  double get(const ConfigSetting<double>& setting) override;

  // The settings by name, each as `get` answers it.
  double uploadingBackoffInterval() { return get(remoteSettings::uploadingBackoffInterval); }
  std::int32_t maxAudienceCount() { return get(remoteSettings::maxAudienceCount); }
  std::int32_t maxFiltersPerAudience() { return get(remoteSettings::maxFiltersPerAudience); }
  std::int32_t maxFilterResultCount() { return get(remoteSettings::maxFilterResultCount); }
  std::int32_t maxParametersPerFilter() { return get(remoteSettings::maxParametersPerFilter); }
  double databaseDeleteStaleBundlesInterval() { return get(remoteSettings::databaseDeleteStaleBundlesInterval); }
  double maxQueueTime() { return get(remoteSettings::maxQueueTime); }
  double adIDCacheTime() { return get(remoteSettings::adIDCacheTime); }
  bool gateIDFAOnATTMASEnabled() { return get(remoteSettings::gateIDFAOnATTMASEnabled); }
  double monitoringSamplePeriod() { return get(remoteSettings::monitoringSamplePeriod); }
  bool isNetworkBackgroundSessionEnabled() { return get(remoteSettings::isNetworkBackgroundSessionEnabled); }
  double networkTimeout() { return get(remoteSettings::networkTimeout); }
  double sessionDefaultMinimumInterval() { return get(remoteSettings::sessionDefaultMinimumInterval); }
  double sessionDefaultTimeoutInterval() { return get(remoteSettings::sessionDefaultTimeoutInterval); }
  double sessionEventUserEngagementInterval() { return get(remoteSettings::sessionEventUserEngagementInterval); }
  bool efficientEngagementReportingEnabled() { return get(remoteSettings::efficientEngagementReportingEnabled); }
  bool redundantEngagementRemovalEnabled() { return get(remoteSettings::redundantEngagementRemovalEnabled); }
  std::int32_t maxConversionsPerDay() { return get(remoteSettings::maxConversionsPerDay); }
  std::int32_t maxEventsPerDay() { return get(remoteSettings::maxEventsPerDay); }
  std::int32_t maxPublicEventsPerDay() { return get(remoteSettings::maxPublicEventsPerDay); }
  std::int32_t maxErrorEventsPerDay() { return get(remoteSettings::maxErrorEventsPerDay); }
  std::int32_t maxTrackedCurrencies() { return get(remoteSettings::maxTrackedCurrencies); }
  std::int32_t maxPublicUserProperties() { return get(remoteSettings::maxPublicUserProperties); }
  std::int32_t maxEventNameCardinality() { return get(remoteSettings::maxEventNameCardinality); }
  std::int32_t maxPublicEventParams() { return get(remoteSettings::maxPublicEventParams); }
  std::int32_t maxEventsStored() { return get(remoteSettings::maxEventsStored); }
  double uploadingInterval() { return get(remoteSettings::uploadingInterval); }
  double uploadingInitialDelayInterval() { return get(remoteSettings::uploadingInitialDelayInterval); }
  std::int64_t uploadMaxBundlesLimit() { return get(remoteSettings::uploadMaxBundlesLimit); }
  std::int64_t uploadMaxEventsPerBundle() { return get(remoteSettings::uploadMaxEventsPerBundle); }
  std::int64_t uploadMaxSizeLimitBytes() { return get(remoteSettings::uploadMaxSizeLimitBytes); }
  std::int32_t uploadingRetryCount() { return get(remoteSettings::uploadingRetryCount); }
  double uploadingRetryInterval() { return get(remoteSettings::uploadingRetryInterval); }
  std::int32_t maxBundlesCreatedPerIteration() { return get(remoteSettings::maxBundlesCreatedPerIteration); }
  std::int32_t maxRealtimeEventCountPerDay() { return get(remoteSettings::maxRealtimeEventCountPerDay); }
  double uploadingDebugModeInterval() { return get(remoteSettings::uploadingDebugModeInterval); }
  double uploadingRealTimeInterval() { return get(remoteSettings::uploadingRealTimeInterval); }
  bool blocklistInternal() { return get(remoteSettings::blocklistInternal); }
  bool blocklistPublic() { return get(remoteSettings::blocklistPublic); }
  bool isEventSamplingEnabled() { return get(remoteSettings::isEventSamplingEnabled); }
  std::int32_t analyticsAccountTimeZoneOffsetMinutes() { return get(remoteSettings::analyticsAccountTimeZoneOffsetMinutes); }
  bool checksumEnabled() { return get(remoteSettings::checksumEnabled); }
  bool appBackgroundedEventEnabled() { return get(remoteSettings::appBackgroundedEventEnabled); }
  bool appInBackgroundParameterEnabled() { return get(remoteSettings::appInBackgroundParameterEnabled); }
  bool itemScopedCustomParameterEnabled() { return get(remoteSettings::itemScopedCustomParameterEnabled); }
  std::int32_t maxItemScopedCustomParameters() { return get(remoteSettings::maxItemScopedCustomParameters); }
  std::int32_t maxPublicEventParameterValueLength() { return get(remoteSettings::maxPublicEventParameterValueLength); }
  bool tcfFeatureEnabled() { return get(remoteSettings::tcfFeatureEnabled); }
  bool dcuEventFeatureEnabled() { return get(remoteSettings::dcuEventFeatureEnabled); }
  std::int32_t maxRealtimeDCUEventCountPerDay() { return get(remoteSettings::maxRealtimeDCUEventCountPerDay); }
  bool PSMFeatureEnabled() { return get(remoteSettings::PSMFeatureEnabled); }
  std::int32_t maxPSMStartCount() { return get(remoteSettings::maxPSMStartCount); }
  std::int32_t maxPSMRetryCount() { return get(remoteSettings::maxPSMRetryCount); }
  double PSMRetryInterval() { return get(remoteSettings::PSMRetryInterval); }
  std::int32_t hashPrefixBitLengthEmail() { return get(remoteSettings::hashPrefixBitLengthEmail); }
  std::int32_t hashPrefixBitLengthPhone() { return get(remoteSettings::hashPrefixBitLengthPhone); }
  std::int32_t maxSignInDelayInDays() { return get(remoteSettings::maxSignInDelayInDays); }
  bool isDeferredDeepLinkEnabled() { return get(remoteSettings::isDeferredDeepLinkEnabled); }
  std::int32_t maxDeferredDeepLinkRetryCount() { return get(remoteSettings::maxDeferredDeepLinkRetryCount); }
  double attributionCacheTTLInterval() { return get(remoteSettings::attributionCacheTTLInterval); }
  double remoteConfigCacheTimeInterval() { return get(remoteSettings::remoteConfigCacheTimeInterval); }
  bool isSessionIDEnabled() { return get(remoteSettings::isSessionIDEnabled); }
  bool sessionStitchingTokenFeatureEnabled() { return get(remoteSettings::sessionStitchingTokenFeatureEnabled); }
  bool SKANUpdateConversionValueEnabled() { return get(remoteSettings::SKANUpdateConversionValueEnabled); }
  double SKANInitialCVFetchDelay() { return get(remoteSettings::SKANInitialCVFetchDelay); }
  double SKANCVFetchRetryInterval() { return get(remoteSettings::SKANCVFetchRetryInterval); }
  std::int32_t SKANCVFetchRetryLimit() { return get(remoteSettings::SKANCVFetchRetryLimit); }
  double SKANFirstWindowCVFetchDelay() { return get(remoteSettings::SKANFirstWindowCVFetchDelay); }
  double SKANFirstWindowCVFetchRetryInterval() { return get(remoteSettings::SKANFirstWindowCVFetchRetryInterval); }
  std::int32_t SKANFirstWindowCVFetchRetryLimit() { return get(remoteSettings::SKANFirstWindowCVFetchRetryLimit); }
  double SKANFirstWindowUploadInterval() { return get(remoteSettings::SKANFirstWindowUploadInterval); }
  bool DMAConsentEnabled() { return get(remoteSettings::DMAConsentEnabled); }
  bool regionalDefaultsEnabled() { return get(remoteSettings::regionalDefaultsEnabled); }

  // The public length limit, but never below 256.
  std::int32_t maxInternalEventParameterValueLength();

  // --- Readers ---

  // The core reader. Nothing (logged) for an empty key. A key with nothing
  // cached caches and answers the default; a cached number is answered as it
  // is; a configured string is parsed, passed through `transform`, and
  // replaced by the outcome, or by the default when it does not parse or
  // lies outside the inclusive bounds (out-of-range values are not
  // clamped).
  std::optional<APMSettingNumber> numberFromCacheWithKey(std::string_view key,
                                                         std::optional<APMSettingNumber> defaultValue,
                                                         std::optional<APMSettingNumber> maxValue,
                                                         std::optional<APMSettingNumber> minValue,
                                                         const NumberTransform& transform = {});
  // Configured in milliseconds (whole ones), answered in seconds; the
  // default and bounds are in seconds.
  double timeIntervalInSecondsFromCacheWithKey(std::string_view key, double defaultValue, double maxValue,
                                               double minValue);
  std::int32_t intValueFromCacheWithKey(std::string_view key, std::int32_t defaultValue, std::int32_t maxValue,
                                        std::int32_t minValue);
  std::int64_t int64ValueFromCacheWithKey(std::string_view key, std::int64_t defaultValue, std::int64_t maxValue,
                                          std::int64_t minValue);
  std::int64_t int64ValueFromCacheWithKey(std::string_view key, std::int64_t defaultValue);
  // A number within 0...1 read as an int: YES exactly for 1.
  bool boolValueFromCacheWithKey(std::string_view key, bool defaultValue);

  std::optional<APMSettingNumber> numberFromString(std::string_view text) const;
  // Stores the value under the key and answers it; nothing (logged) for no
  // value or an empty key.
  std::optional<APMCachedSetting> cacheValue(std::optional<APMCachedSetting> value, std::string_view key);
  // What the settings cache holds under the key.
  std::optional<APMCachedSetting> cachedValueForKey(std::string_view key) const;

 private:
  struct EventRule {
    std::shared_ptr<const APMPBEventConfig> message;
    std::optional<bool> blocklisted;
    std::optional<bool> customConversion;
    std::optional<std::int32_t> samplingRate;
  };

  class ExperimentObserver;
  struct ParsedState;
  using SettingsCache = platform::ConcurrentMap<std::string, APMCachedSetting>;

  std::optional<EventRule> eventRule(std::string_view name) const;
  // Loads `first`, the first of the configuration's `count` programs.
  void loadEventEditing(const NANOMessageInfo& first, std::size_t count);
  APMEventEditingSources eventEditingSources() const;
  bool experimentFlagSetting(const ConfigSetting<bool>& setting);
  MeasurementEndpoints endpoints() const;
  std::shared_ptr<const APMPBMeasurementConfig> configInForce() const;

  const std::optional<std::string> appID_;
  const std::weak_ptr<APMDatabase> database_;
  const bool isDefaultInstance_;
  const Environment environment_;
  const std::shared_ptr<ExperimentService> experimentManager_;
  // Shared with the program hosts, which read the live settings.
  const std::shared_ptr<SettingsCache> settingsCache_ = std::make_shared<SettingsCache>();
  SettingsCache& cachedValueByRemoteConfigKeys_ = *settingsCache_;
  // Handed to the client as its observer; holds the new-snapshot flag.
  const std::shared_ptr<ExperimentObserver> experimentObserver_;
  std::shared_ptr<ExperimentClient> experimentClient_;
  platform::ConcurrentMap<std::string, EventRule> cachedEventConfigByEventName_;
  platform::ConcurrentMap<std::string, NANOObject> cachedExperimentFlags_;
  platform::ConcurrentMap<std::string, std::string> cachedConsentDefaults_;
  platform::ConcurrentMap<std::string, std::string> cachedConsentDelegations_;
  platform::ConcurrentMap<std::string, std::string> cachedRegionalDefaults_;
  std::atomic<bool> isDMARegion_ = true;
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<std::string> cachedDataControls_;
  std::set<std::string> cachedCorePlatformServices_;
  std::shared_ptr<const APMPBMeasurementConfig> remoteConfigProto_;
  std::shared_ptr<EventEditingHost> eventEditing_;
};

}  // namespace measurement
