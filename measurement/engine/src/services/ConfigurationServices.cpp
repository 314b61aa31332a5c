/*
 * Provides the default remote configuration, consent state, audience, TCF and conditional property
 * services. DefaultConfigurationServices creates remote configs that share one SettingOverrides,
 * so a changed override is seen by each of them at its next read. Setting values come from those
 * overrides or from the setting's own default; the database serves only for the update time, the
 * config version and storing a new config. Consent maps and their source are kept together under
 * one mutex. The audience, TCF and conditional property classes here are placeholders that hold no
 * data.
 */
#include "measurement/engine/ConfigurationServices.h"

#include "measurement/engine/APMDatabase.h"

#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMStringAdditions.h"

#include "measurement/wire/NANOFieldAccess.h"

#include "platform/foundation/Clock.h"

#include <cmath>
#include <sstream>
#include <utility>

namespace measurement {

// A missing value removes the key, so later reads give the setting's default. An empty string is
// stored like other text, though it parses as no number and so also reads as the default.
void SettingOverrides::set(std::string_view key, std::optional<std::string> value) {
  std::lock_guard lock(mutex_);
  if (value) {
    values_.insert_or_assign(std::string(key), std::move(*value));
  } else if (auto it = values_.find(key); it != values_.end()) {
    values_.erase(it);
  }
}

std::optional<std::string> SettingOverrides::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  // A copy, since another thread may erase or replace the entry once the lock is released.
  return it->second;
}

// --- DefaultRemoteConfig ---

DefaultRemoteConfig::DefaultRemoteConfig(std::optional<std::string> appID,
                                         std::shared_ptr<const SettingOverrides> overrides,
                                         MeasurementEndpoints endpoints,
                                         std::shared_ptr<APMDatabase> database)
    : appID_(std::move(appID)),
      overrides_(std::move(overrides)),
      endpoints_(std::move(endpoints)),
      database_(database) {}

bool DefaultRemoteConfig::isExpired() {
  // The database is held weakly and may be gone, or may never have been given. A config without
  // one never counts as expired.
  auto database = database_.lock();
  if (!database) return false;
  // A time in the future counts by its distance.
  return std::fabs(database->clock().now() - lastRemoteConfigUpdateTimestamp()) >=
         get(remoteSettings::remoteConfigCacheTimeInterval);
}

double DefaultRemoteConfig::lastRemoteConfigUpdateTimestamp() {
  auto database = database_.lock();
  if (!database) return 0;
  // No stored time gives 0, so the distance in isExpired becomes the clock's whole value and the
  // config is expired unless the cache interval is longer still.
  return database->lastRemoteConfigUpdateTimestamp(nullptr).value_or(0);
}

std::int64_t DefaultRemoteConfig::version() {
  auto database = database_.lock();
  // -1 stands for an unknown version: no database, no config from the query, or a config without
  // the version field.
  if (!database) return -1;
  auto config = database->queryMeasurementConfigWithError(nullptr);
  if (!config || !apmProtoHasField(*config, APMPBMeasurementConfig::kVersion)) return -1;
  return apmProtoGetInt64(*config, APMPBMeasurementConfig::kVersion);
}

bool DefaultRemoteConfig::updateMeasurementConfig(const APMPBMeasurementConfig& config) {
  auto database = database_.lock();
  return database && database->updateRemoteConfig(config, nullptr);
}

// An override that is not a number or lies outside the setting's bounds also gives the default.
// Overrides for double settings are in milliseconds and are returned in seconds, so "1500" gives
// 1.5. For a bool, "1" is true, "0" is false and "2" gives the default.
template <class T>
T DefaultRemoteConfig::read(const ConfigSetting<T>& setting) {
  if (overrides_) {
    if (auto configured = overrides_->get(setting.key))
      return settingValueFromString(setting, *configured);
  }
  // Returned as it stands, without the milliseconds conversion, so a default must already be in
  // the unit that callers get.
  return setting.defaultValue;
}

std::int32_t DefaultRemoteConfig::get(const ConfigSetting<std::int32_t>& setting) {
  return read(setting);
}
std::int64_t DefaultRemoteConfig::get(const ConfigSetting<std::int64_t>& setting) {
  return read(setting);
}
bool DefaultRemoteConfig::get(const ConfigSetting<bool>& setting) {
  return read(setting);
}
double DefaultRemoteConfig::get(const ConfigSetting<double>& setting) {
  return read(setting);
}

bool DefaultRemoteConfig::isEventBlocklisted(std::string_view name) {
  // An empty name counts as internal, like one that starts with an underscore; the check also
  // keeps front() from being called on an empty view.
  const bool isPublic = !name.empty() && name.front() != '_';
  return isPublic ? get(remoteSettings::blocklistPublic) : get(remoteSettings::blocklistInternal);
}

std::optional<std::string> DefaultRemoteConfig::remoteConfigURL(std::string_view platform,
                                                                std::int64_t sdkVersion,
                                                                std::int64_t runtimeVersion) {
  // The shared config that DefaultConfigurationServices builds for itself has no app ID, so it
  // never yields a URL.
  if (!appID_ || appID_->empty() || platform.empty()) return std::nullopt;
  QueryArguments query{{"platform", std::string(platform)},
                       {"runtime_version", std::to_string(runtimeVersion)},
                       {"vud_version", std::to_string(sdkVersion)}};
  return endpoints_.configurationBase + "/config/app/" + *appID_ + "?" + apm_queryString(query);
}

// --- DefaultConsentState ---

namespace {

// 5 (TCF) and 10 (the public consent call) rank equal.
int consentRank(int source) {
  return source == 10 ? 5 : source;
}

// Types named in settings replace their old status and the others stay. An empty settings map
// still turns an absent map into a present, empty one.
void merge(std::optional<ConsentSettings>& into, const ConsentSettings& settings) {
  if (!into) into.emplace();
  for (const auto& [type, status] : settings) into->insert_or_assign(type, status);
}

}  // namespace

int DefaultConsentState::consentSource() {
  std::lock_guard lock(mutex_);
  return source_;
}

void DefaultConsentState::setConsentSource(int source) {
  std::lock_guard lock(mutex_);
  source_ = source;
}

bool DefaultConsentState::isConsentSourceHigherPriority(int source) {
  std::lock_guard lock(mutex_);
  // A lower rank wins and a tie passes, so a source may replace its own earlier answer. With
  // source_ at 5, source 10 passes because it ranks as 5, while 20 does not.
  return consentRank(source) <= consentRank(source_);
}

std::optional<ConsentSettings> DefaultConsentState::consentSettings() {
  std::lock_guard lock(mutex_);
  return settings_;
}

void DefaultConsentState::setConsentSettings(std::optional<ConsentSettings> settings) {
  std::lock_guard lock(mutex_);
  // The source describes the settings, so it goes when they go. Setting a new map leaves the
  // source as it was; the caller sets that separately.
  if (!settings) source_ = kNoSource;
  settings_ = std::move(settings);
}

void DefaultConsentState::updateSettings(const ConsentSettings& settings) {
  std::lock_guard lock(mutex_);
  merge(settings_, settings);
}

// Settings and source change under one lock, so no other thread can slip in between and pair the
// new settings with the old source.
void DefaultConsentState::updateSettings(const ConsentSettings& settings, int source) {
  std::lock_guard lock(mutex_);
  merge(settings_, settings);
  source_ = source;
}

void DefaultConsentState::clearAllSettings() {
  std::lock_guard lock(mutex_);
  settings_.reset();
  defaults_.reset();
  delegated_.reset();
  regional_.reset();
  source_ = kNoSource;
}

ConsentSettings DefaultConsentState::consentSettingsFromDictionary(
    const platform::plist::Dictionary& dictionary) {
  ConsentSettings settings;
  // Walks the known types rather than the dictionary, so unknown keys are ignored. A known type
  // whose value is not a string is left out as if absent.
  for (std::string_view type : kConsentTypes) {
    auto it = dictionary.find(type);
    if (it == dictionary.end()) continue;
    if (const auto* status = it->second.string()) settings.emplace(std::string(type), *status);
  }
  return settings;
}

std::optional<ConsentSettings> DefaultConsentState::defaultSettings() {
  std::lock_guard lock(mutex_);
  return defaults_;
}

void DefaultConsentState::setDefaultSettings(std::optional<ConsentSettings> settings) {
  std::lock_guard lock(mutex_);
  defaults_ = std::move(settings);
}

void DefaultConsentState::setDelegatedSettings(std::optional<ConsentSettings> settings) {
  std::lock_guard lock(mutex_);
  delegated_ = std::move(settings);
}

void DefaultConsentState::setRegionalDefaults(std::optional<ConsentSettings> settings) {
  std::lock_guard lock(mutex_);
  regional_ = std::move(settings);
}

// Shows only the source and the current settings; the default, delegated and regional maps are
// left out.
std::string DefaultConsentState::description() {
  std::lock_guard lock(mutex_);
  std::ostringstream text;
  text << "source " << source_ << ", settings {";
  if (settings_) {
    // Empty before the first pair and a comma after it, which gives "a: x, b: y" without a
    // trailing comma.
    const char* separator = "";
    for (const auto& [type, status] : *settings_) {
      text << separator << type << ": " << status;
      separator = ", ";
    }
  }
  text << "}";
  return text.str();
}

// --- Audiences, TCF, conditional properties ---

namespace {

// Adds nothing to its base, so makeTimestampsCache compiles only while AudienceTimestampsCache has
// no pure virtual method.
class EmptyTimestampsCache final : public AudienceTimestampsCache {};

// Both calls are accepted and ignored, so nothing from TCF data reaches the consent state through
// this client.
class DefaultTCFClient final : public TCFClient {
 public:
  void setIsDMARegion(bool) override {}
  void setConsentFromTCFData() override {}
};

class DefaultConditionalUserProperties final : public ConditionalUserProperties {
 public:
  std::optional<std::vector<APMEvent>> processEventOnWorkerQueue(const APMEvent&) override {
    // A present but empty list, which a caller can tell apart from nullopt.
    return std::vector<APMEvent>{};
  }
  void setConditionalUserProperty(const APMConditionalUserProperty&, std::string_view) override {}
  void clearConditionalUserPropertyWithClearEvent(const std::optional<APMEvent>&,
                                                  std::string_view) override {}
  std::vector<APMConditionalUserProperty> conditionalUserPropertiesWithNamePrefix(
      std::string_view, std::string_view) override {
    // Properties that were set are not kept, so a lookup finds none whatever the prefix.
    return {};
  }
};

}  // namespace

std::unique_ptr<AudienceTimestampsCache> DefaultAudience::makeTimestampsCache() {
  return std::make_unique<EmptyTimestampsCache>();
}

// --- DefaultConfigurationServices ---

DefaultConfigurationServices::DefaultConfigurationServices(MeasurementEndpoints endpoints)
    : endpoints_(std::move(endpoints)),
      overrides_(std::make_shared<SettingOverrides>()),
      defaultRemoteConfig_(
          std::make_shared<DefaultRemoteConfig>(std::nullopt, overrides_, endpoints_)) {}

std::shared_ptr<RemoteConfig> DefaultConfigurationServices::makeRemoteConfig(
    std::string_view appID, std::shared_ptr<APMDatabase> database) {
  // An empty app ID gives a null pointer, which the caller must check for. The config does not
  // keep the database alive: once the last owner drops it, version gives -1 and updates return
  // false.
  if (appID.empty()) return nullptr;
  return std::make_shared<DefaultRemoteConfig>(std::string(appID), overrides_, endpoints_,
                                               std::move(database));
}

std::shared_ptr<Audience> DefaultConfigurationServices::makeAudience(std::shared_ptr<APMDatabase>) {
  return std::make_shared<DefaultAudience>();
}

std::shared_ptr<TCFClient> DefaultConfigurationServices::makeTCFClient() {
  return std::make_shared<DefaultTCFClient>();
}

ConditionalUserProperties& DefaultConfigurationServices::conditionalUserProperties() {
  // One object for the whole process, created on the first call. The reference stays valid after
  // this services object is destroyed, and every instance returns the same one.
  static DefaultConditionalUserProperties properties;
  return properties;
}

}  // namespace measurement
