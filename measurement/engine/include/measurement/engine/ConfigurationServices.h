#pragma once

#include "measurement/engine/APMConditionalUserProperty.h"
#include "measurement/engine/ConfigSettings.h"
#include "measurement/engine/InterpreterServices.h"
#include "measurement/engine/MeasurementEndpoints.h"

#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/APMEventAggregates.h"
#include "measurement/foundation/Error.h"

#include "measurement/wire/APMPBMessages.h"

#include "platform/foundation/Plist.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace measurement {

class APMDatabase;

// What the engine asks of the configuration layer (measurement
// configuration, consent, audiences, conditional user properties), which
// sits above it. The configuration module implements these interfaces and
// start-up installs them; the defaults at the end of this file serve the
// engine run alone (its tests, its benchmarks).

// Consent type → "granted" / "denied" (the type names are "ad_storage",
// "analytics_storage", "ad_user_data" and "ad_personalization").
using ConsentSettings = std::map<std::string, std::string, std::less<>>;

// The measurement configuration in force: typed settings and per-event
// rules. Settings are read from any thread; the rest runs on the worker
// queue.
class RemoteConfig {
 public:
  virtual ~RemoteConfig() = default;

  // The setting's configured value, else its default.
  virtual std::int32_t get(const ConfigSetting<std::int32_t>& setting) = 0;
  virtual std::int64_t get(const ConfigSetting<std::int64_t>& setting) = 0;
  virtual bool get(const ConfigSetting<bool>& setting) = 0;
  virtual double get(const ConfigSetting<double>& setting) = 0;

  // Whether the stored configuration is older than its cache time, and when
  // it was last fetched or stored (seconds since 1970, 0 for never).
  virtual bool isExpired() = 0;
  virtual double lastRemoteConfigUpdateTimestamp() = 0;
  // Activates an experiment snapshot that arrived meanwhile.
  virtual bool activateNewSnapshot() = 0;
  // Version of the configuration in force; -1 for none.
  virtual std::int64_t version() = 0;

  // Per-event rules; names are internal names.
  virtual bool isEventBlocklisted(std::string_view name) = 0;
  virtual bool isEventCustomConversion(std::string_view name) = 0;
  virtual bool eventHasSamplingRate(std::string_view name) = 0;
  // 2...65535 when configured so, else 1.
  virtual std::int32_t samplingRateForEvent(std::string_view name) = 0;

  virtual std::string uploadURL() = 0;
  // The configuration fetch address; nothing when it cannot be made.
  virtual std::optional<std::string> remoteConfigURL(std::string_view platform,
                                                     std::int64_t sdkVersion,
                                                     std::int64_t runtimeVersion) = 0;
  virtual std::vector<std::string> dataControls() = 0;
  virtual std::vector<std::uint64_t> experimentIDs() = 0;

  virtual ConsentSettings consentDefaults() = 0;
  // Consent type → the type whose value it takes.
  virtual ConsentSettings consentDelegations() = 0;
  virtual ConsentSettings regionalDefaults() = 0;
  virtual std::set<std::string> corePlatformServices() = 0;
  virtual bool isDMARegion() = 0;

  // The event-editing program host of the configuration, or null.
  virtual std::shared_ptr<EventEditingHost> eventEditing() = 0;

  // Checks, stores and parses a fetched configuration (audiences already
  // taken out).
  virtual bool updateMeasurementConfig(const APMPBMeasurementConfig& config) = 0;

  // What is in force apart from the database: a configuration stored and
  // parsed inside a transaction that is then rolled back is undone by
  // restoring what was saved before. Null when there is nothing to keep.
  class SavedState {
   public:
    virtual ~SavedState() = default;
  };
  virtual std::unique_ptr<SavedState> saveState() { return nullptr; }
  // Puts back what `saveState` of this configuration answered.
  virtual void restoreState(std::unique_ptr<SavedState> /*state*/) {}
  // Forgets the configuration in force (a data reset).
  virtual void reset() = 0;
};

// The process-wide consent state. Getters answer at once with a copy;
// setters take effect before any later getter answers.
class ConsentState {
 public:
  virtual ~ConsentState() = default;

  // The source of the current settings: 5 TCF, 10 public consent call, 20
  // Info.plist defaults, 30 the front controller's own call, 40 first-party
  // start settings, 100 none.
  virtual int consentSource() = 0;
  virtual void setConsentSource(int source) = 0;
  // Whether settings from `source` may replace the current ones.
  virtual bool isConsentSourceHigherPriority(int source) = 0;

  virtual std::optional<ConsentSettings> consentSettings() = 0;
  // None also resets the source to 100.
  virtual void setConsentSettings(std::optional<ConsentSettings> settings) = 0;
  // Merges settings in, keeping the current source / taking `source`.
  virtual void updateSettings(const ConsentSettings& settings) = 0;
  virtual void updateSettings(const ConsentSettings& settings, int source) = 0;
  virtual void clearAllSettings() = 0;
  // The consent entries of a dictionary (start options, consent calls).
  virtual ConsentSettings consentSettingsFromDictionary(
      const platform::plist::Dictionary& dictionary) = 0;
  // The Info.plist defaults, or none.
  virtual std::optional<ConsentSettings> consentSettingsFromPlist() = 0;

  virtual std::optional<ConsentSettings> defaultSettings() = 0;
  virtual void setDefaultSettings(std::optional<ConsentSettings> settings) = 0;
  virtual void setDelegatedSettings(std::optional<ConsentSettings> settings) = 0;
  virtual void setRegionalDefaults(std::optional<ConsentSettings> settings) = 0;

  virtual bool isAdStorageDenied() = 0;
  virtual bool isAnalyticsStorageDenied() = 0;
  virtual bool isAdUserDataDenied() = 0;
  virtual bool didAdUserDataConsentChange(bool previouslyDenied) = 0;
  // Granted, denied or unknown.
  virtual std::optional<bool> adPersonalization() = 0;
  virtual void unsetAdPersonalization() = 0;
  virtual void setDiagnosticSource(int source, std::string_view consentType) = 0;

  // The two strings every bundle carries, and a description for the log.
  virtual std::string consentSignals() = 0;
  virtual std::string consentDiagnostics() = 0;
  virtual std::string description() = 0;
};

// Audience state shared by the evaluations of one bundling run.
class AudienceTimestampsCache {
 public:
  virtual ~AudienceTimestampsCache() = default;
};

// Audience evaluation over the measurement database. Worker queue only.
class Audience {
 public:
  virtual ~Audience() = default;

  virtual std::unique_ptr<AudienceTimestampsCache> makeTimestampsCache() = 0;
  // False stops the bundling run.
  virtual bool evaluateFiltersForUserProperty(const APMPBUserAttribute& userAttribute,
                                              AudienceTimestampsCache* cache,
                                              std::optional<double> evaluationTime) = 0;
  virtual bool evaluateFiltersForEvent(const APMEvent& event, const APMEventAggregates& aggregates,
                                       AudienceTimestampsCache* cache) = 0;
  // At session start; false ends the session-start handling of the run.
  virtual bool clearEvaluationResultsForSessionScopedFilters() = 0;
  // The results a bundle carries; nothing (with `error`) on failure.
  virtual std::optional<std::vector<APMPBAudienceLeafFilterResult>> resultsForBundling(
      Error* error) = 0;
  // Replaces the audience definitions.
  virtual bool updateAudiences(const std::vector<APMPBAudience>& audiences) = 0;
};

// Reader of the stored IAB TCF consent string.
class TCFClient {
 public:
  virtual ~TCFClient() = default;

  virtual void setIsDMARegion(bool isDMARegion) = 0;
  virtual void setConsentFromTCFData() = 0;
};

// The process-wide keeper of conditional user properties. Thread-safe.
class ConditionalUserProperties {
 public:
  virtual ~ConditionalUserProperties() = default;

  // Advances the properties for a logged event; answers the further events
  // to write after it, nothing on failure. Worker queue only.
  virtual std::optional<std::vector<APMEvent>> processEventOnWorkerQueue(const APMEvent& event) = 0;
  virtual void setConditionalUserProperty(const APMConditionalUserProperty& property,
                                          std::string_view name) = 0;
  virtual void clearConditionalUserPropertyWithClearEvent(const std::optional<APMEvent>& clearEvent,
                                                          std::string_view name) = 0;
  virtual std::vector<APMConditionalUserProperty> conditionalUserPropertiesWithNamePrefix(
      std::string_view prefix, std::string_view origin) = 0;
};

// The configuration layer as the engine reaches it. Thread-safe.
class ConfigurationServices {
 public:
  virtual ~ConfigurationServices() = default;

  // The settings in force while no controller has a configuration of its
  // own; never null.
  virtual std::shared_ptr<RemoteConfig> defaultRemoteConfig() = 0;
  // A controller's configuration, stored in its database; null when it
  // cannot be made.
  virtual std::shared_ptr<RemoteConfig> makeRemoteConfig(std::string_view appID,
                                                         std::shared_ptr<APMDatabase> database) = 0;
  // Audience evaluation over the database; null when it cannot be made.
  virtual std::shared_ptr<Audience> makeAudience(std::shared_ptr<APMDatabase> database) = 0;
  virtual std::shared_ptr<TCFClient> makeTCFClient() = 0;
  virtual ConsentState& consent() = 0;
  virtual ConditionalUserProperties& conditionalUserProperties() = 0;
};

// --- Defaults ---

// Configured strings by setting key, shared by the default configurations
// that read them. Thread-safe.
class SettingOverrides {
 public:
  // None removes the key's string.
  void set(std::string_view key, std::optional<std::string> value);
  std::optional<std::string> get(std::string_view key) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
};

// Settings at their defaults, or at the configured strings of `overrides`
// read by the configuration's rules; no per-event rules; the plain upload
// endpoint; nothing to fetch without an app ID. With a database (held
// weakly) a fetched configuration is stored there as it came, and its
// version, time and expiry are read back; nothing of it is parsed.
class DefaultRemoteConfig : public RemoteConfig {
 public:
  DefaultRemoteConfig(std::optional<std::string> appID,
                      std::shared_ptr<const SettingOverrides> overrides,
                      MeasurementEndpoints endpoints,
                      std::shared_ptr<APMDatabase> database = nullptr);

  std::int32_t get(const ConfigSetting<std::int32_t>& setting) override;
  std::int64_t get(const ConfigSetting<std::int64_t>& setting) override;
  bool get(const ConfigSetting<bool>& setting) override;
  double get(const ConfigSetting<double>& setting) override;

  // Without a database never expired, never stored, version -1.
  bool isExpired() override;
  double lastRemoteConfigUpdateTimestamp() override;
  bool activateNewSnapshot() override { return false; }
  std::int64_t version() override;

  // A public name by the public blocklist switch, any other by the internal
  // one.
  bool isEventBlocklisted(std::string_view name) override;
  bool isEventCustomConversion(std::string_view) override { return false; }
  bool eventHasSamplingRate(std::string_view) override { return false; }
  std::int32_t samplingRateForEvent(std::string_view) override { return 1; }

  std::string uploadURL() override { return endpoints_.upload; }
  std::optional<std::string> remoteConfigURL(std::string_view platform, std::int64_t sdkVersion,
                                             std::int64_t runtimeVersion) override;
  std::vector<std::string> dataControls() override { return {}; }
  std::vector<std::uint64_t> experimentIDs() override { return {}; }

  ConsentSettings consentDefaults() override { return {}; }
  ConsentSettings consentDelegations() override { return {}; }
  ConsentSettings regionalDefaults() override { return {}; }
  std::set<std::string> corePlatformServices() override { return {}; }
  bool isDMARegion() override { return false; }

  std::shared_ptr<EventEditingHost> eventEditing() override { return nullptr; }
  // Stores it in the database (worker queue); false without one.
  bool updateMeasurementConfig(const APMPBMeasurementConfig& config) override;
  void reset() override {}

 private:
  template <class T>
  T read(const ConfigSetting<T>& setting);

  const std::optional<std::string> appID_;
  const std::shared_ptr<const SettingOverrides> overrides_;
  const MeasurementEndpoints endpoints_;
  const std::weak_ptr<APMDatabase> database_;
};

// Settings and source kept in memory; sources rank as the consent rules do
// (a lower number wins, 5 and 10 rank equal); nothing is denied and the
// signals are empty.
class DefaultConsentState : public ConsentState {
 public:
  // `plistDefaults`: the package's default settings, when it has any.
  explicit DefaultConsentState(std::optional<ConsentSettings> plistDefaults = std::nullopt)
      : plistDefaults_(std::move(plistDefaults)) {}

  int consentSource() override;
  void setConsentSource(int source) override;
  bool isConsentSourceHigherPriority(int source) override;
  std::optional<ConsentSettings> consentSettings() override;
  void setConsentSettings(std::optional<ConsentSettings> settings) override;
  void updateSettings(const ConsentSettings& settings) override;
  void updateSettings(const ConsentSettings& settings, int source) override;
  void clearAllSettings() override;
  ConsentSettings consentSettingsFromDictionary(
      const platform::plist::Dictionary& dictionary) override;
  std::optional<ConsentSettings> consentSettingsFromPlist() override { return plistDefaults_; }
  std::optional<ConsentSettings> defaultSettings() override;
  void setDefaultSettings(std::optional<ConsentSettings> settings) override;
  void setDelegatedSettings(std::optional<ConsentSettings> settings) override;
  void setRegionalDefaults(std::optional<ConsentSettings> settings) override;
  bool isAdStorageDenied() override { return false; }
  bool isAnalyticsStorageDenied() override { return false; }
  bool isAdUserDataDenied() override { return false; }
  bool didAdUserDataConsentChange(bool) override { return false; }
  std::optional<bool> adPersonalization() override { return std::nullopt; }
  void unsetAdPersonalization() override {}
  void setDiagnosticSource(int, std::string_view) override {}
  std::string consentSignals() override { return {}; }
  std::string consentDiagnostics() override { return {}; }
  std::string description() override;

  static constexpr int kNoSource = 100;

 private:
  const std::optional<ConsentSettings> plistDefaults_;
  mutable std::mutex mutex_;
  std::optional<ConsentSettings> settings_;
  std::optional<ConsentSettings> defaults_;
  std::optional<ConsentSettings> delegated_;
  std::optional<ConsentSettings> regional_;
  int source_ = kNoSource;
};

// Audiences without definitions: every evaluation succeeds, no results.
class DefaultAudience : public Audience {
 public:
  std::unique_ptr<AudienceTimestampsCache> makeTimestampsCache() override;
  bool evaluateFiltersForUserProperty(const APMPBUserAttribute&, AudienceTimestampsCache*,
                                      std::optional<double>) override {
    return true;
  }
  bool evaluateFiltersForEvent(const APMEvent&, const APMEventAggregates&,
                               AudienceTimestampsCache*) override {
    return true;
  }
  bool clearEvaluationResultsForSessionScopedFilters() override { return true; }
  std::optional<std::vector<APMPBAudienceLeafFilterResult>> resultsForBundling(Error*) override {
    return std::vector<APMPBAudienceLeafFilterResult>{};
  }
  bool updateAudiences(const std::vector<APMPBAudience>&) override { return true; }
};

// Every piece at its default; the settings read `overrides()`.
class DefaultConfigurationServices final : public ConfigurationServices {
 public:
  explicit DefaultConfigurationServices(MeasurementEndpoints endpoints = {});

  std::shared_ptr<RemoteConfig> defaultRemoteConfig() override { return defaultRemoteConfig_; }
  std::shared_ptr<RemoteConfig> makeRemoteConfig(std::string_view appID,
                                                 std::shared_ptr<APMDatabase> database) override;
  std::shared_ptr<Audience> makeAudience(std::shared_ptr<APMDatabase> database) override;
  std::shared_ptr<TCFClient> makeTCFClient() override;
  ConsentState& consent() override { return consent_; }
  ConditionalUserProperties& conditionalUserProperties() override;

  // Configured strings by key, for every configuration made here (tests).
  SettingOverrides& overrides() { return *overrides_; }

 private:
  const MeasurementEndpoints endpoints_;
  const std::shared_ptr<SettingOverrides> overrides_;
  const std::shared_ptr<RemoteConfig> defaultRemoteConfig_;
  DefaultConsentState consent_;
};

}  // namespace measurement
