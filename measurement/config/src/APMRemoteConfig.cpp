/*
 * Holds the measurement configuration in force and answers settings, event rules, consent defaults
 * and upload addresses from it. An update passes the app ID checks, is stored in the database, put
 * in force and then parsed into caches; at creation the stored configuration goes through the last
 * two steps. Number settings are served as strings, and the first read turns each into a checked
 * number in the cache. Experiment flags come from a separate service and go before the
 * configuration for settings tied to one. mutex_ guards the message, the data controls, the
 * service names and the event editing host.
 */
#include "measurement/config/APMRemoteConfig.h"

#include "measurement/config/ConsentNames.h"

#include "measurement/engine/APMDatabase.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/MeasurementServices.h"

#include "measurement/foundation/APMDefaultIdentitySupport.h"
#include "measurement/foundation/APMIdentifiers.h"
#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMScheduler.h"
#include "measurement/foundation/APMStringAdditions.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/FoundationHooks.h"

#include "measurement/wire/NANOCodec.h"
#include "measurement/wire/NANOFieldAccess.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/StringBool.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace measurement {

namespace {

// Sampling rates outside this range mean "not sampled".
constexpr std::int32_t kMinSamplingRate = 2;
constexpr std::int32_t kMaxSamplingRate = 65535;
constexpr std::int32_t kDebugModeMaxPSMStartCount = 10;
// This component's name with the experiment service.
constexpr std::string_view kExperimentSDKName = "measurement";

void log(std::int64_t level, std::int64_t code, std::string_view message, const LogContexts& contexts = {}) {
  currentMonitor()->logWithLevel(level, code, message, contexts);
}

// A leading underscore marks an internal event. The empty name is not public either, so
// isEventBlocklisted treats it as internal.
bool isPublicEventName(std::string_view name) { return !name.empty() && name.front() != '_'; }

// Keeps three states: an absent field gives nullopt, so a rule that says false stays distinct from
// one that says nothing.
std::optional<bool> boolField(const NANOMessageBase& message, std::int32_t field) {
  if (!apmProtoHasField(message, field)) return std::nullopt;
  return apmProtoGetBool(message, field);
}

// The consent entries of a repeated default-entry field, by type name; entries
// whose type or status has no name are skipped.
ConsentSettings consentEntries(const APMPBConsentConfig& consent, std::int32_t field) {
  ConsentSettings entries;
  for (const auto& entry : apmProtoGetMessageArray<APMPBConsentDefaultEntry>(consent, field)) {
    if (!apmProtoHasField(entry, APMPBConsentDefaultEntry::kConsentType) ||
        !apmProtoHasField(entry, APMPBConsentDefaultEntry::kConsentStatus)) {
      continue;
    }
    auto type = consentTypeName(apmProtoGetInt32(entry, APMPBConsentDefaultEntry::kConsentType));
    auto status = consentStatusName(apmProtoGetInt32(entry, APMPBConsentDefaultEntry::kConsentStatus));
    // A type listed twice keeps its last status.
    if (type && status) entries.insert_or_assign(std::string(*type), std::string(*status));
  }
  return entries;
}

// Maps a consent type to the type it delegates to. An entry that lacks either field, or whose
// number has no name, is skipped, so no half pair gets in.
ConsentSettings consentDelegationEntries(const APMPBConsentConfig& consent) {
  ConsentSettings entries;
  for (const auto& entry : apmProtoGetMessageArray<APMPBConsentDelegationEntry>(consent, APMPBConsentConfig::kDelegations)) {
    if (!apmProtoHasField(entry, APMPBConsentDelegationEntry::kConsentType) ||
        !apmProtoHasField(entry, APMPBConsentDelegationEntry::kDelegatedConsentType)) {
      continue;
    }
    auto type = consentTypeName(apmProtoGetInt32(entry, APMPBConsentDelegationEntry::kConsentType));
    auto delegate = consentTypeName(apmProtoGetInt32(entry, APMPBConsentDelegationEntry::kDelegatedConsentType));
    if (type && delegate) entries.insert_or_assign(std::string(*type), std::string(*delegate));
  }
  return entries;
}

// The configuration's programs where they lie; null when the field holds
// none.
const std::vector<NANOMessageInfo>* programsOf(const APMPBMeasurementConfig& config) {
  const NANOMessageInfo* info = config.messageInfo();
  if (!info) return nullptr;
  // Reads the slot directly, without turning each program into a message of its own. The pointer
  // leads into config and is good only while config lives unchanged.
  const auto* array = std::get_if<NANOArray>(&info->slot(APMPBMeasurementConfig::kDynamicEventEditing));
  return array ? std::get_if<std::vector<NANOMessageInfo>>(array) : nullptr;
}

}  // namespace

// Numbers go by their own bool value and text by the platform's reading of bool strings; another
// kind of value is false and not an error.
bool flagBoolValue(const NANOObject& value) {
  if (const auto* number = std::get_if<NANONumber>(&value)) return number->boolValue();
  if (const auto* text = std::get_if<std::string>(&value)) return platform::boolValueOfString(*text);
  return false;
}

// --- The experiment service's observer ---

// Kept apart from the configuration so the service, which may outlive it,
// holds it weakly.
class APMRemoteConfig::ExperimentObserver final : public APMEClientDelegate {
 public:
  // All three answer true, which tells the service that the callbacks below are there to be
  // called.
  bool respondsToClientDidReceiveNewSnapshot() const override { return true; }
  bool respondsToClientDidReceiveFetchError() const override { return true; }
  bool respondsToShouldFetchExperimentsForClient() const override { return true; }
  void clientDidReceiveNewSnapshot(ExperimentClient&) override {
    // The flag is set by the service's callback and taken by activateNewSnapshot, possibly on
    // different threads, hence the lock.
    std::lock_guard lock(mutex_);
    hasNewSnapshot_ = true;
  }
  void clientDidReceiveFetchError(ExperimentClient&, const Error* error) override {
    if (error) log(2, 29025, "Cannot fetch experiment. Error", {LogContext(*error)});
  }
  bool shouldFetchExperimentsForClient(ExperimentClient&) override {
    // Checked before sharedInstance() is asked, so a missing measurement instance simply means no.
    // Fetching is allowed only while the shared one exists and is enabled.
    if (!APMMeasurement::hasSharedInstance()) return false;
    auto controller = APMMeasurement::sharedInstance();
    return controller && controller->isEnabled();
  }

  // Whether a snapshot waits; the flag is cleared by the answer.
  bool takeNewSnapshot() {
    std::lock_guard lock(mutex_);
    return std::exchange(hasNewSnapshot_, false);
  }

 private:
  std::mutex mutex_;
  bool hasNewSnapshot_ = false;
};

// --- Creation ---

std::shared_ptr<APMRemoteConfig> APMRemoteConfig::defaultInstance() {
  // A local static, built once on first use even when threads race for it. Having neither app ID
  // nor database is what makes it the default instance, which refuses updates.
  static const auto instance = std::make_shared<APMRemoteConfig>(std::nullopt);
  return instance;
}

// Refuses what the constructor would accept: without an app ID and a database no configuration
// could be stored. Null is passed as the configuration, which makes the constructor load the
// stored one.
std::shared_ptr<APMRemoteConfig> APMRemoteConfig::make(std::string_view appID, std::shared_ptr<APMDatabase> database,
                                                       std::shared_ptr<ExperimentService> experimentManager,
                                                       Environment environment) {
  if (appID.empty()) {
    log(1, 29000, "Cannot init remote configuration without valid Dudero App ID");
    return nullptr;
  }
  if (!database) {
    log(1, 29001, "Cannot init remote configuration without valid database");
    return nullptr;
  }
  return std::make_shared<APMRemoteConfig>(std::string(appID), std::move(database), nullptr,
                                           std::move(experimentManager), std::move(environment));
}

APMRemoteConfig::APMRemoteConfig(std::optional<std::string> appID, Environment environment)
    : APMRemoteConfig(std::move(appID), nullptr, nullptr, nullptr, std::move(environment)) {}

// The database is held weakly, so each use locks it and copes with its being gone.
// isDefaultInstance_ is worked out from appID_, so appID_ has to be declared before it. An app ID
// without a database does not make a default instance, but its updates fail for want of a store.
APMRemoteConfig::APMRemoteConfig(std::optional<std::string> appID, std::shared_ptr<APMDatabase> database,
                                 const APMPBMeasurementConfig* measurementConfig,
                                 std::shared_ptr<ExperimentService> experimentManager, Environment environment)
    : appID_(std::move(appID)),
      database_(database),
      isDefaultInstance_(!database && !appID_),
      environment_(std::move(environment)),
      experimentManager_(std::move(experimentManager)),
      experimentObserver_(std::make_shared<ExperimentObserver>()) {
  if (experimentManager_) {
    APMESDKProperty property;
    property.name = kExperimentSDKName;
    property.version = APMIdentity::measurementLibraryVersion();
    experimentClient_ = experimentManager_->registerSDKProperty(property, {});
  }
  if (experimentClient_) {
    // The observer is in place before the stored snapshot is activated, so an announcement made
    // meanwhile is noted for activateNewSnapshot.
    experimentClient_->setDelegate(experimentObserver_);
    // A snapshot left from an earlier run: the service reads its store on
    // queues of its own, so the snapshots are waited for.
    experimentManager_->waitForStoredSnapshots();
    Error error;
    // False with error code 0 is taken as nothing to activate and is not logged.
    if (!experimentClient_->activateLatestSnapshot(&error) && error.code != 0) {
      log(2, 29023, "Cannot activate stale snapshot. Error", {LogContext(error)});
    }
    updateCachedExperimentFlags();
  }
  // The default instance may have experiment flags from the steps above, but it loads no
  // configuration.
  if (isDefaultInstance_) return;
  // A configuration passed in goes the full way, checks and storing included; if it is refused,
  // the stored one is not tried instead. The stored one is put in force without being written
  // back.
  if (measurementConfig) {
    updateMeasurementConfig(measurementConfig);
  } else if (database) {
    if (auto stored = measurementConfigFromDatabase()) useMeasurementConfig(std::move(*stored));
  }
}

APMRemoteConfig::~APMRemoteConfig() = default;

// --- The configuration ---

bool APMRemoteConfig::updateMeasurementConfig(const APMPBMeasurementConfig& config) {
  return updateMeasurementConfig(&config);
}

// The checks run before anything changes, so a refused configuration leaves the one in force as it
// was. True means that the new one was both stored and put in force.
bool APMRemoteConfig::updateMeasurementConfig(const APMPBMeasurementConfig* config) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("updateMeasurementConfig");
  if (isDefaultInstance_) {
    log(2, 29002, "Cannot update the default measurement configuration");
    return false;
  }
  if (!config) {
    log(5, 29003, "Cannot set empty measurement config to database");
    return false;
  }
  const APMIdentifiers& identifiers =
      environment_.identifiers ? *environment_.identifiers : APMIdentifiers::sharedInstance();
  // With this origin a second ID in the message has to match as well; the check below still
  // applies.
  if (identifiers.origin() == "am" &&
      apmProtoGetString(*config, APMPBMeasurementConfig::kDuzodAppId) != appID_) {
    log(2, 29022, "Cannot set measurement config when DuZod App ID does not match");
    return false;
  }
  // Both sides are optionals: a configuration without an app ID matches only an instance that has
  // none either.
  if (apmProtoGetString(*config, APMPBMeasurementConfig::kAppId) != appID_) {
    log(2, 29004, "Cannot set measurement config when Dudero App ID does not match");
    return false;
  }
  // Nothing is put in force that is not stored first.
  auto database = database_.lock();
  Error error;
  // A database already gone ends here too, but without a log, since the error is still empty.
  if (!database || !database->updateRemoteConfig(*config, &error)) {
    if (error.code != 0) log(1, 29005, "Cannot store config into the database", {LogContext(error)});
    return false;
  }
  useMeasurementConfig(*config);
  return true;
}

std::optional<APMPBMeasurementConfig> APMRemoteConfig::measurementConfigFromDatabase() {
  APMScheduler::checkOnBackgroundThreadWithMethodName("measurementConfigFromDatabase");
  if (isDefaultInstance_) {
    log(2, 29015, "Cannot retrieve a measurement configuration from the database for the default instance");
    return std::nullopt;
  }
  auto database = database_.lock();
  Error error;
  auto config = database ? database->queryMeasurementConfigWithError(&error) : std::nullopt;
  // An error discards the result even if a configuration came with it. Finding nothing is no error
  // and is noted at a lower level below.
  if (error.code != 0) {
    log(2, 29016, "Cannot retrieve configuration data from database. Error", {LogContext(error)});
    return std::nullopt;
  }
  if (!config) {
    log(7, 29017,
        "Configuration was not found in database. The configuration will be fetched from the network when "
        "necessary");
  }
  return config;
}

void APMRemoteConfig::useMeasurementConfig(const APMPBMeasurementConfig& config) {
  useMeasurementConfig(APMPBMeasurementConfig(config));
}

void APMRemoteConfig::useMeasurementConfig(APMPBMeasurementConfig&& config) {
  // Built before the lock is taken, so only a pointer changes hands under it. Readers that hold
  // the previous message keep it until they let go.
  auto inForce = std::make_shared<const APMPBMeasurementConfig>(std::move(config));
  {
    std::lock_guard lock(mutex_);
    remoteConfigProto_ = inForce;
  }
  // Runs after the lock is released, because the parse takes mutex_ itself for some of its
  // results.
  parseRemoteConfigFromMeasurementConfig(*inForce);
}

void APMRemoteConfig::parseRemoteConfigFromMeasurementConfig(const APMPBMeasurementConfig& config) {
  // An absent list and an empty one read alike: neither configures anything.
  const auto settings = apmProtoGetMessageArray<APMPBSetting>(config, APMPBMeasurementConfig::kSettings);
  if (settings.empty()) {
    log(2, 29012, "Cannot parse empty measurement config. Using default values");
    return;
  }
  // updateMeasurementConfig has compared the IDs already; a configuration that the constructor
  // reads back from the database is checked only here.
  if (!appID_ || apmProtoGetString(config, APMPBMeasurementConfig::kAppId) != appID_) return;

  // Clearing drops settled numbers and cached defaults along with the old strings, so a key that
  // is no longer served goes back to its reader's default.
  cachedValueByRemoteConfigKeys_.clear();
  for (const auto& setting : settings) {
    auto key = apmProtoGetString(setting, APMPBSetting::kKey);
    auto value = apmProtoGetString(setting, APMPBSetting::kValue);
    // A setting without a key or a value is refused by cacheValue, which logs it, and the loop
    // goes on. A value that is present but empty is cached.
    cacheValue(value ? std::optional<APMCachedSetting>(std::move(*value)) : std::nullopt, key.value_or(""));
  }

  cachedEventConfigByEventName_.clear();
  for (auto& eventConfig : apmProtoGetMessageArray<APMPBEventConfig>(config, APMPBMeasurementConfig::kEventConfig)) {
    auto name = apmProtoGetString(eventConfig, APMPBEventConfig::kName);
    if (!name || name->empty()) {
      log(5, 29013, "Cannot cache event configuration with an empty configuration name");
      continue;
    }
    const auto& names = sharedEventNameMap();
    // Rules are kept under the internal name when the table has one, so lookups have to use that
    // name too.
    if (auto internal = names.find(*name); internal != names.end()) name = std::string(internal->second);
    EventRule rule;
    rule.blocklisted = boolField(eventConfig, APMPBEventConfig::kBlocklisted);
    rule.customConversion = boolField(eventConfig, APMPBEventConfig::kCustomConversion);
    if (apmProtoHasField(eventConfig, APMPBEventConfig::kSamplingRate)) {
      rule.samplingRate = apmProtoGetInt32(eventConfig, APMPBEventConfig::kSamplingRate);
    }
    // This has to come last: the move empties eventConfig, and the fields above are read from it.
    rule.message = std::make_shared<const APMPBEventConfig>(std::move(eventConfig));
    cachedEventConfigByEventName_.set(std::move(*name), std::move(rule));
  }

  if (apmProtoHasField(config, APMPBMeasurementConfig::kVersion)) {
    log(7, 29014, "Successfully parsed a configuration. Version",
        {LogContext(apmProtoGetInt64(config, APMPBMeasurementConfig::kVersion))});
  }

  // Only the first program is loaded: the others are counted, not copied.
  if (const auto* programs = programsOf(config); programs && !programs->empty()) {
    loadEventEditing(programs->front(), programs->size());
  }

  // Collected outside the lock and swapped in under it, so a reader sees the old list or the new
  // one and not a mix. A configuration without controls leaves the list empty.
  std::vector<std::string> dataControls;
  for (const auto& control : apmProtoGetMessageArray<APMPBDataControl>(config, APMPBMeasurementConfig::kDataControls)) {
    if (auto name = apmProtoGetString(control, APMPBDataControl::kName)) dataControls.push_back(std::move(*name));
  }
  {
    std::lock_guard lock(mutex_);
    cachedDataControls_ = std::move(dataControls);
  }

  if (auto consent = apmProtoGetMessage<APMPBConsentConfig>(config, APMPBMeasurementConfig::kConsentConfig)) {
    // assign replaces the whole map, so a type missing from the new list does not keep its old
    // entry. The same goes for the delegations and the regional defaults.
    cachedConsentDefaults_.assign(consentEntries(*consent, APMPBConsentConfig::kDefaults));
    cachedConsentDelegations_.assign(consentDelegationEntries(*consent));
    std::set<std::string> services;
    for (const auto& entry : apmProtoGetMessageArray<APMPBCorePlatformServiceEntry>(
             *consent, APMPBConsentConfig::kCorePlatformServices)) {
      if (auto name = apmProtoGetString(entry, APMPBCorePlatformServiceEntry::kName)) services.insert(std::move(*name));
    }
    {
      std::lock_guard lock(mutex_);
      cachedCorePlatformServices_ = std::move(services);
    }
    isDMARegion_ = apmProtoGetBool(*consent, APMPBConsentConfig::kDmaRegion);
    cachedRegionalDefaults_.assign(consentEntries(*consent, APMPBConsentConfig::kEnforcedDefaults));
  }

  // Numbers already: a reader answers them without a range check.
  if (auto psm = apmProtoGetMessage<APMPBPsmSetting>(config, APMPBMeasurementConfig::kPsmSetting)) {
    // This comes after the settings loop, so these numbers take the place of strings served under
    // the same keys.
    const std::pair<std::int32_t, std::string_view> fields[] = {
        {APMPBPsmSetting::kPrefixEmail, remoteSettings::hashPrefixBitLengthEmail.key},
        {APMPBPsmSetting::kPrefixPhone, remoteSettings::hashPrefixBitLengthPhone.key},
        {APMPBPsmSetting::kSigninDelay, remoteSettings::maxSignInDelayInDays.key},
    };
    for (const auto& [field, key] : fields) {
      if (apmProtoHasField(*psm, field)) cacheValue(APMSettingNumber(apmProtoGetInt32(*psm, field)), key);
    }
  }
}

// Holds what a parse writes, for saveState and restoreState. The message and the event editing
// host are shared and not copied. Experiment flags, which a parse does not touch, are not part of
// it.
struct APMRemoteConfig::ParsedState final : RemoteConfig::SavedState {
  SettingsCache::Map settings;
  std::map<std::string, EventRule, std::less<>> eventRules;
  std::map<std::string, std::string, std::less<>> consentDefaults, consentDelegations, regionalDefaults;
  bool isDMARegion = true;
  std::vector<std::string> dataControls;
  std::set<std::string> corePlatformServices;
  std::shared_ptr<const APMPBMeasurementConfig> config;
  std::shared_ptr<EventEditingHost> eventEditing;
};

// Each cache is copied by its own call and the rest under mutex_, so the parts fit together only
// if no parse runs meanwhile. The settings are copied as they stand, with settled numbers and
// cached defaults among them.
std::unique_ptr<RemoteConfig::SavedState> APMRemoteConfig::saveState() {
  auto state = std::make_unique<ParsedState>();
  state->settings = cachedValueByRemoteConfigKeys_.snapshot();
  state->eventRules = cachedEventConfigByEventName_.snapshot();
  state->consentDefaults = cachedConsentDefaults_.snapshot();
  state->consentDelegations = cachedConsentDelegations_.snapshot();
  state->regionalDefaults = cachedRegionalDefaults_.snapshot();
  state->isDMARegion = isDMARegion_;
  std::lock_guard lock(mutex_);
  state->dataControls = cachedDataControls_;
  state->corePlatformServices = cachedCorePlatformServices_;
  state->config = remoteConfigProto_;
  state->eventEditing = eventEditing_;
  return state;
}

void APMRemoteConfig::restoreState(std::unique_ptr<SavedState> saved) {
  // The cast gives null for an empty pointer and for a state of another kind; then nothing
  // changes.
  auto* state = dynamic_cast<ParsedState*>(saved.get());
  if (!state) return;
  // Into the same cache: the program hosts read it live.
  cachedValueByRemoteConfigKeys_.assign(std::move(state->settings));
  cachedEventConfigByEventName_.assign(std::move(state->eventRules));
  cachedConsentDefaults_.assign(std::move(state->consentDefaults));
  cachedConsentDelegations_.assign(std::move(state->consentDelegations));
  cachedRegionalDefaults_.assign(std::move(state->regionalDefaults));
  isDMARegion_ = state->isDMARegion;
  std::lock_guard lock(mutex_);
  cachedDataControls_ = std::move(state->dataControls);
  cachedCorePlatformServices_ = std::move(state->corePlatformServices);
  remoteConfigProto_ = std::move(state->config);
  eventEditing_ = std::move(state->eventEditing);
}

void APMRemoteConfig::loadEventEditing(const NANOMessageInfo& first, std::size_t count) {
  const auto& factory = environment_.eventEditingFactory;
  // Without the interpreter no host can be made.
  if (!factory) return;
  std::shared_ptr<EventEditingHost> host = factory->makeHost(eventEditingSources());
  const auto program = APMPBProgram::initWithMessageInfo(&first);
  Error error;
  // The order matters: loading needs both a host and a program. When one of the three steps fails
  // the host ends up null, and that null also replaces a host loaded from an earlier
  // configuration.
  if (!host || !program || !factory->loadProgram(*host, *program, &error)) {
    // The rest of the configuration still applies: a bad program must not
    // keep the new consent defaults and data controls out of force. Why it
    // failed: the bound a served program passed on the wire, or the
    // interpreter's error.
    LogContexts contexts;
    if (const auto refusal = apmProtoProgramRefusal(first))
      contexts.emplace_back("program refused: " + refusal->description());
    else if (!error.domain.empty())
      contexts.emplace_back(error);
    log(1, 29026, "Failed to initiate event editing instance", contexts);
    host = nullptr;
  } else {
    log(7, 29027, "Loading Event Modification and Creation programs", {LogContext(count)});
  }
  // Only the swap needs the lock. Callers that took the earlier host from eventEditing keep it
  // alive through their own pointer.
  std::lock_guard lock(mutex_);
  eventEditing_ = std::move(host);
}

APMEventEditingSources APMRemoteConfig::eventEditingSources() const {
  APMEventEditingSources sources;
  // Captures the cache pointer and not this, so the host does not reach through this object. It
  // looks the key up at each call, so settings parsed after the host was made are seen. A settled
  // number is turned back into text.
  sources.settingForKey = [cache = settingsCache_](std::string_view key) -> std::optional<std::string> {
    return cache->read(key, [](const APMCachedSetting* value) -> std::optional<std::string> {
      if (!value) return std::nullopt;
      if (const auto* number = std::get_if<APMSettingNumber>(value)) return number->stringValue();
      return std::get<std::string>(*value);
    });
  };
  // Gathered anew at each call, so an app version that becomes known later is picked up. A missing
  // bundle identifier or an empty version leaves its key out altogether.
  sources.appMetadata = [] {
    platform::plist::Dictionary metadata{
        {"platform", platform::plist::Value("ios")},
        {"vud_version", platform::plist::Value(APMIdentity::measurementLibraryVersion())},
    };
    if (auto bundle = platform::Bundle::main()) {
      if (auto identifier = bundle->bundleIdentifier()) metadata.emplace("package_name", *identifier);
    }
    if (auto identity = controllerIdentity(); identity && !identity->appVersion().empty()) {
      metadata.emplace("app_version", identity->appVersion());
    }
    return metadata;
  };
  return sources;
}

std::shared_ptr<EventEditingHost> APMRemoteConfig::eventEditing() {
  std::lock_guard lock(mutex_);
  return eventEditing_;
}

// Puts the caches back to their state without a configuration, with isDMARegion_ true, and resets
// the experiment service as well. The database is not touched, so an instance made later can load
// the stored configuration again.
void APMRemoteConfig::reset() {
  cachedValueByRemoteConfigKeys_.clear();
  cachedEventConfigByEventName_.clear();
  cachedExperimentFlags_.clear();
  cachedConsentDefaults_.clear();
  cachedConsentDelegations_.clear();
  cachedRegionalDefaults_.clear();
  isDMARegion_ = true;
  {
    std::lock_guard lock(mutex_);
    cachedDataControls_.clear();
    cachedCorePlatformServices_.clear();
    if (!isDefaultInstance_) remoteConfigProto_.reset();
  }
  if (experimentManager_) experimentManager_->reset();
}

// Copies the pointer under the lock, so the caller can read the message without it even if a new
// one is put in force meanwhile.
std::shared_ptr<const APMPBMeasurementConfig> APMRemoteConfig::configInForce() const {
  std::lock_guard lock(mutex_);
  return remoteConfigProto_;
}

// -1 stands both for no configuration and for one without a version, so a served version 0 stays
// distinct.
std::int64_t APMRemoteConfig::version() {
  auto config = configInForce();
  if (!config || !apmProtoHasField(*config, APMPBMeasurementConfig::kVersion)) return -1;
  return apmProtoGetInt64(*config, APMPBMeasurementConfig::kVersion);
}

std::optional<std::string> APMRemoteConfig::uploadSubdomain() {
  auto config = configInForce();
  if (!config) return std::nullopt;
  return apmProtoGetString(*config, APMPBMeasurementConfig::kUploadSubdomain);
}

MeasurementEndpoints APMRemoteConfig::endpoints() const {
  if (environment_.endpoints) return *environment_.endpoints;
  return measurementServices()->endpoints;
}

std::string APMRemoteConfig::uploadURL() {
  const MeasurementEndpoints addresses = endpoints();
  std::shared_ptr<APMIdentitySupport> identity = environment_.identitySupport;
  if (!identity) identity = APMDefaultIdentitySupport::sharedInstance();
  // The consent status picks one of two complete addresses; a subdomain is then applied to
  // whichever was picked.
  const std::string& endpoint =
      identity->appDataConsentStatus() == kTrackingAuthorized ? addresses.alternativeUpload : addresses.upload;
  const auto subdomain = uploadSubdomain();
  if (!subdomain || subdomain->empty()) return endpoint;
  // The subdomain form puts "<subdomain>." in front of the host.
  const std::size_t scheme = endpoint.find("://");
  // With https as the scheme, "://" is found at 5 and the host starts at 8. Without a scheme the
  // subdomain goes to the very front.
  const std::size_t host = scheme == std::string::npos ? 0 : scheme + 3;
  return endpoint.substr(0, host) + *subdomain + "." + endpoint.substr(host);
}

std::optional<std::string> APMRemoteConfig::remoteConfigURL(std::string_view platform, std::int64_t sdkVersion,
                                                            std::int64_t runtimeVersion) {
  if (platform.empty()) {
    log(2, 29010, "Cannot create a URL to fetch a configuration with empty platform");
    return std::nullopt;
  }
  // The default instance has no app ID and so nothing to ask for.
  if (!appID_) return std::nullopt;
  const QueryArguments query{{"platform", std::string(platform)},
                             {"runtime_version", std::to_string(runtimeVersion)},
                             {"vud_version", std::to_string(sdkVersion)}};
  return endpoints().configurationBase + "/config/app/" + *appID_ + "?" + apm_queryString(query);
}

std::vector<std::string> APMRemoteConfig::dataControls() {
  std::lock_guard lock(mutex_);
  return cachedDataControls_;
}

// 0 covers the cases without a time: the default instance, a database already gone, and a query
// that returns nothing. On a clock that counts from 1970 isExpired then sees an age of decades, so
// a configuration that was never stored counts as expired.
double APMRemoteConfig::lastRemoteConfigUpdateTimestamp() {
  if (isDefaultInstance_) {
    log(2, 29008, "Cannot fetch the last configuration update timestamp from the default instance");
    return 0;
  }
  auto database = database_.lock();
  if (!database) return 0;
  Error error;
  auto timestamp = database->lastRemoteConfigUpdateTimestamp(&error);
  if (error.code != 0) log(4, 29009, "Failed to query last configuration update timestamp. Error", {LogContext(error)});
  return timestamp.value_or(0);
}

// The default instance does not expire, as it cannot take an update. For others, with an interval
// of 3600 s, an update 4000 s ago and one dated 4000 s ahead both count as expired, so a clock
// that was set back cannot keep an old configuration in use for long.
bool APMRemoteConfig::isExpired() {
  if (isDefaultInstance_) {
    log(2, 29007, "Cannot fetch the last update timestamp from the default configuration");
    return false;
  }
  const platform::Clock& clock = environment_.clock ? *environment_.clock : platform::SystemClock::shared();
  // A timestamp in the future counts by its distance.
  return std::fabs(clock.now() - lastRemoteConfigUpdateTimestamp()) >= remoteConfigCacheTimeInterval();
}

// --- The experiment service ---

bool APMRemoteConfig::activateNewSnapshot() {
  // Taken before activating, so a snapshot announced meanwhile still waits
  // for the next call.
  if (!experimentClient_ || !experimentObserver_->takeNewSnapshot()) return false;
  Error error;
  const bool activated = experimentClient_->activateLatestSnapshot(&error);
  // The flag copy is refreshed only after a successful activation, so it changes together with the
  // snapshot.
  if (activated) {
    updateCachedExperimentFlags();
  } else {
    log(2, 29024, "Cannot activate snapshot. Error", {LogContext(error)});
    // Marks the snapshot as waiting again, so the next call retries it and does not find nothing
    // new.
    experimentObserver_->clientDidReceiveNewSnapshot(*experimentClient_);
  }
  return activated;
}

std::vector<std::uint64_t> APMRemoteConfig::experimentIDs() {
  return experimentManager_ ? experimentManager_->experimentIDs() : std::vector<std::uint64_t>{};
}

// This and the two callbacks after it pass on to the observer, so a call made on this object and
// one made by the service act on the same state.
void APMRemoteConfig::clientDidReceiveNewSnapshot(ExperimentClient& client) {
  experimentObserver_->clientDidReceiveNewSnapshot(client);
}

void APMRemoteConfig::clientDidReceiveFetchError(ExperimentClient& client, const Error* error) {
  experimentObserver_->clientDidReceiveFetchError(client, error);
}

bool APMRemoteConfig::shouldFetchExperimentsForClient(ExperimentClient& client) {
  return experimentObserver_->shouldFetchExperimentsForClient(client);
}

// Copies the one flag that experimentFlagSetting reads from the cache, which keeps its value fixed
// between activations. When the service has no value, the old copy is erased and the setting falls
// back to the configuration.
void APMRemoteConfig::updateCachedExperimentFlags() {
  const std::string_view flag = remoteSettings::regionalDefaultsEnabled.experimentFlag;
  std::optional<NANOObject> value;
  if (experimentClient_) value = experimentClient_->valueForFlag(flag);
  if (value) {
    cachedExperimentFlags_.set(std::string(flag), std::move(*value));
  } else {
    cachedExperimentFlags_.erase(flag);
  }
}

// --- Per-event rules ---

std::optional<APMRemoteConfig::EventRule> APMRemoteConfig::eventRule(std::string_view name) const {
  return cachedEventConfigByEventName_.get(name);
}

// Null means an empty name or no rule. The result shares ownership of the message, so it stays
// good after a new parse has replaced the rules.
std::shared_ptr<const APMPBEventConfig> APMRemoteConfig::eventConfigWithName(std::string_view name) {
  if (name.empty()) {
    log(5, 29006, "Cannot find event config with empty event name");
    return nullptr;
  }
  return cachedEventConfigByEventName_.read(
      name, [](const EventRule* rule) { return rule ? rule->message : nullptr; });
}

bool APMRemoteConfig::isEventBlocklisted(std::string_view name) {
  if (name.empty()) log(5, 29006, "Cannot find event config with empty event name");
  const bool listed = cachedEventConfigByEventName_.read(
      name, [](const EventRule* rule) { return rule && rule->blocklisted.value_or(false); });
  // A rule can only add to the general switches: with blocklisted false, or with no rule at all,
  // the event still falls under the public or the internal one.
  if (listed) return true;
  return isPublicEventName(name) ? blocklistPublic() : blocklistInternal();
}

bool APMRemoteConfig::isEventCustomConversion(std::string_view name) {
  if (name.empty()) log(5, 29006, "Cannot find event config with empty event name");
  return cachedEventConfigByEventName_.read(
      name, [](const EventRule* rule) { return rule && rule->customConversion.value_or(false); });
}

// Reports that a rate was served, even one out of range: for a rate of 0 this is true while
// samplingRateForEvent answers 1.
bool APMRemoteConfig::eventHasSamplingRate(std::string_view name) {
  if (name.empty()) log(5, 29006, "Cannot find event config with empty event name");
  return cachedEventConfigByEventName_.read(
      name, [](const EventRule* rule) { return rule && rule->samplingRate.has_value(); });
}

std::int32_t APMRemoteConfig::samplingRateForEvent(std::string_view name) {
  if (name.empty()) log(5, 29006, "Cannot find event config with empty event name");
  const auto rate = cachedEventConfigByEventName_.read(
      name, [](const EventRule* rule) { return rule ? rule->samplingRate : std::nullopt; });
  // Rates out of range are not moved to the nearest limit: 0, 1 and 65,536 all give 1, while 2 and
  // 65,535 are passed on.
  if (!rate || *rate < kMinSamplingRate || *rate > kMaxSamplingRate) return 1;
  return *rate;
}

// --- Consent and region ---

ConsentSettings APMRemoteConfig::consentDefaults() { return cachedConsentDefaults_.snapshot(); }
ConsentSettings APMRemoteConfig::consentDelegations() { return cachedConsentDelegations_.snapshot(); }
ConsentSettings APMRemoteConfig::regionalDefaults() { return cachedRegionalDefaults_.snapshot(); }

std::set<std::string> APMRemoteConfig::corePlatformServices() {
  std::lock_guard lock(mutex_);
  return cachedCorePlatformServices_;
}

// --- Settings ---

std::int32_t APMRemoteConfig::get(const ConfigSetting<std::int32_t>& setting) {
  // Compared by address, so the override applies to the remoteSettings object itself and not to a
  // copy of it. In debug mode it goes before a served value.
  if (&setting == &remoteSettings::maxPSMStartCount && currentMonitor()->isDebugModeEnabled()) {
    return kDebugModeMaxPSMStartCount;
  }
  if (setting.readAsSeconds) {
    // The value is served in milliseconds while default and limits are in seconds: "3600000"
    // becomes 3600 and is then checked.
    const double count = timeIntervalInSecondsFromCacheWithKey(setting.key, setting.defaultValue, setting.maximum,
                                                               setting.minimum);
    return APMSettingNumber(count).intValue();
  }
  return intValueFromCacheWithKey(setting.key, setting.defaultValue, setting.maximum, setting.minimum);
}

std::int64_t APMRemoteConfig::get(const ConfigSetting<std::int64_t>& setting) {
  return int64ValueFromCacheWithKey(setting.key, setting.defaultValue, setting.maximum, setting.minimum);
}

bool APMRemoteConfig::get(const ConfigSetting<bool>& setting) {
  // A setting tied to an experiment flag asks the experiments first and the configuration only if
  // they have no value.
  if (!setting.experimentFlag.empty()) return experimentFlagSetting(setting);
  return boolValueFromCacheWithKey(setting.key, setting.defaultValue);
}

double APMRemoteConfig::get(const ConfigSetting<double>& setting) {
  return timeIntervalInSecondsFromCacheWithKey(setting.key, setting.defaultValue, setting.maximum, setting.minimum);
}

bool APMRemoteConfig::experimentFlagSetting(const ConfigSetting<bool>& setting) {
  // One flag is copied at activation, the other looked up at each call.
  std::optional<NANOObject> flag;
  // Also compared by address. The cached copy can be read without a client, and is then simply
  // absent; another flag needs the client to answer.
  if (&setting == &remoteSettings::regionalDefaultsEnabled) {
    flag = cachedExperimentFlags_.get(setting.experimentFlag);
  } else if (experimentClient_) {
    flag = experimentClient_->valueForFlag(setting.experimentFlag);
  }
  // A flag that is present decides, even if flagBoolValue reads its kind as false. Only an absent
  // flag lets the configuration answer.
  if (flag) return flagBoolValue(*flag);
  return boolValueFromCacheWithKey(setting.key, setting.defaultValue);
}

// Follows the public limit but does not drop below the internal minimum, so a small served value
// shortens public parameters only.
std::int32_t APMRemoteConfig::maxInternalEventParameterValueLength() {
  return std::max(maxPublicEventParameterValueLength(), kMinInternalEventParameterValueLength);
}

// --- Readers ---

std::optional<APMSettingNumber> APMRemoteConfig::numberFromCacheWithKey(std::string_view key,
                                                                        std::optional<APMSettingNumber> defaultValue,
                                                                        std::optional<APMSettingNumber> maxValue,
                                                                        std::optional<APMSettingNumber> minValue,
                                                                        const NumberTransform& transform) {
  // Answers in two steps: a read for keys already settled, then an update that settles the key.
  // The first reader's default, limits and transform decide what is cached, so readers of one key
  // have to agree on them.
  if (key.empty()) {
    log(7, 29020, "Cannot get setting with empty key from cache");
    return std::nullopt;
  }
  // Settled keys (the common case) are answered under the shared lock.
  auto cached = cachedValueByRemoteConfigKeys_.read(key, [](const APMCachedSetting* value) {
    const auto* number = value ? std::get_if<APMSettingNumber>(value) : nullptr;
    return number ? std::optional(*number) : std::nullopt;
  });
  // A settled number is returned as it is, without checking it against this reader's limits.
  if (cached) return cached;

  // Deciding and caching under one lock: a racing reader, or a parse that
  // replaces the cache meanwhile, never sees or overwrites half of it.
  bool cachedNothing = false;
  auto outcome = cachedValueByRemoteConfigKeys_.update(key, [&](std::optional<APMCachedSetting>& slot)
                                                               -> std::optional<APMSettingNumber> {
    if (slot) {
      // Another thread may have settled the key between the read above and this update.
      if (const auto* number = std::get_if<APMSettingNumber>(&*slot)) return *number;
      std::optional<APMSettingNumber> parsed = numberFromString(std::get<std::string>(*slot));
      // The transform runs before the range check, so the limits are in its output unit: seconds
      // for time settings.
      if (parsed && transform) parsed = transform(*parsed);
      const auto outside = [&](const APMSettingNumber& value) {
        // Written as not at least, and not as less than, so that an unordered comparison, as with
        // NaN, would count as outside.
        const bool belowMinimum = minValue && !((value <=> *minValue) >= 0);
        const bool aboveMaximum = maxValue && !((value <=> *maxValue) <= 0);
        return belowMinimum || aboveMaximum;
      };
      // A value that is unreadable or out of range gives the default and not the nearest limit:
      // with limits 10 to 100 and default 50, "500" becomes 50. The default itself is not checked.
      if (!parsed || outside(*parsed)) parsed = defaultValue;
      if (!parsed) {
        // Nothing to cache: the string stays.
        cachedNothing = true;
        return std::nullopt;
      }
      // The number takes the place of the string, so the text is parsed once and later reads end
      // at the first step.
      slot = *parsed;
      return parsed;
    }
    if (!defaultValue) {
      cachedNothing = true;
      return std::nullopt;
    }
    // A key that was not served gets the default cached, so later reads take the short way too.
    // The next parse clears it, which lets a value served later take effect.
    slot = *defaultValue;
    return defaultValue;
  });
  // Logged once the update has returned, so not from inside the cache's own call.
  if (cachedNothing) log(5, 29019, "Cannot cache empty configuration value");
  return outcome;
}

double APMRemoteConfig::timeIntervalInSecondsFromCacheWithKey(std::string_view key, double defaultValue,
                                                              double maxValue, double minValue) {
  // Whole milliseconds in, seconds out.
  static const NumberTransform milliseconds = [](const APMSettingNumber& number) -> std::optional<APMSettingNumber> {
    // "1500" becomes 1.5: dividing by 1000.0 keeps the part of a second.
    return APMSettingNumber(static_cast<double>(number.longLongValue()) / 1000.0);
  };
  auto number = numberFromCacheWithKey(key, defaultValue, maxValue, minValue, milliseconds);
  // A default is passed in each case, so no number comes back only for an empty key, and that
  // reads as 0.
  return number ? number->doubleValue() : 0;
}

std::int32_t APMRemoteConfig::intValueFromCacheWithKey(std::string_view key, std::int32_t defaultValue,
                                                       std::int32_t maxValue, std::int32_t minValue) {
  auto number = numberFromCacheWithKey(key, defaultValue, maxValue, minValue);
  return number ? number->intValue() : 0;
}

std::int64_t APMRemoteConfig::int64ValueFromCacheWithKey(std::string_view key, std::int64_t defaultValue,
                                                         std::int64_t maxValue, std::int64_t minValue) {
  auto number = numberFromCacheWithKey(key, defaultValue, maxValue, minValue);
  return number ? number->longLongValue() : 0;
}

// Without limits a readable number is taken as it is, negative ones included; the default serves
// only absent or unreadable values.
std::int64_t APMRemoteConfig::int64ValueFromCacheWithKey(std::string_view key, std::int64_t defaultValue) {
  auto number = numberFromCacheWithKey(key, defaultValue, std::nullopt, std::nullopt);
  return number ? number->longLongValue() : 0;
}

bool APMRemoteConfig::boolValueFromCacheWithKey(std::string_view key, bool defaultValue) {
  // Read as an integer between 0 and 1: a served "2" is out of range and gives the default, not
  // true.
  return intValueFromCacheWithKey(key, defaultValue ? 1 : 0, 1, 0) == 1;
}

std::optional<APMSettingNumber> APMRemoteConfig::numberFromString(std::string_view text) const {
  return APMSettingNumber::fromString(text);
}

std::optional<APMCachedSetting> APMRemoteConfig::cacheValue(std::optional<APMCachedSetting> value,
                                                            std::string_view key) {
  if (!value || key.empty()) {
    log(5, 29019, "Cannot cache empty configuration value");
    return std::nullopt;
  }
  // Replaces whatever the key held, a settled number included, so a new string is parsed and
  // checked by its next reader.
  cachedValueByRemoteConfigKeys_.set(std::string(key), *value);
  return value;
}

// Returns the entry as it stands: the served string before the first number read, the settled
// number after it. An absent key gives nullopt, and no default is cached for it.
std::optional<APMCachedSetting> APMRemoteConfig::cachedValueForKey(std::string_view key) const {
  return cachedValueByRemoteConfigKeys_.get(key);
}

}  // namespace measurement
