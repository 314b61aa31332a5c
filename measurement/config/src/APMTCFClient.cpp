#include "measurement/config/APMTCFClient.h"

#include "measurement/config/APMConsentSettingsUtil.h"

#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/APMMeasurement.h"

#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMUserDefaults.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <utility>

namespace measurement {

namespace plist = platform::plist;
using Util = APMConsentSettingsUtil;

namespace {

constexpr std::string_view kGranted = "granted";
constexpr std::string_view kDenied = "denied";
constexpr std::string_view kConsentSettings3PKey = "consent_settings_3p";

constexpr std::string_view kDigits =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
static_assert(kDigits.size() == 64);

char digit(std::int64_t value) {
  return value >= 0 && value < 64 ? kDigits[static_cast<std::size_t>(value)] : '0';
}

std::string part(std::string_view name, std::int32_t value) {
  return std::string(name) + "=" + std::to_string(value);
}

int sourceForKey(std::string_view key) {
  if (key == APMTCFClient::kConsentKey) return Util::kSourceTCF;
  if (key == kConsentSettings3PKey) return Util::kSourceThirdParty;
  return Util::kSourceFirstParty;
}

}  // namespace

// --- The front controller as the engine offers it ---

APMTCFAnalyticsFrontController::APMTCFAnalyticsFrontController(
    std::function<APMAnalytics&()> analytics, std::function<ConsentState&()> consent,
    std::function<std::shared_ptr<RemoteConfig>()> remoteConfig)
    : analytics_(std::move(analytics)),
      consent_(std::move(consent)),
      remoteConfig_(remoteConfig ? std::move(remoteConfig)
                                 : [] { return APMMeasurement::remoteConfig(); }) {}

void APMTCFAnalyticsFrontController::logInternalEventWithOrigin(
    std::string_view origin, std::string_view name, const InternalEventParameters& parameters) {
  logInternalEvent(origin, name, parameters);
}

void APMTCFAnalyticsFrontController::setConsent(const ConsentSettings& settings,
                                                std::string_view key) {
  APMAnalytics& analytics = analytics_();
  ConsentState& consent = consent_();
  auto monitor = currentMonitor();
  if (consent.consentSource() == Util::kSourceNone) analytics.loadPersistedConsentSettings();

  plist::Dictionary given;
  for (const auto& [type, status] : settings) given.emplace(type, plist::Value(status));
  ConsentSettings accepted;
  for (auto& [type, status] : consent.consentSettingsFromDictionary(given)) {
    if (status == kGranted || status == kDenied) {
      accepted.emplace(type, std::move(status));
    } else {
      monitor->logWithLevel(
          3, 25042,
          "Valid consent values are 'granted' and 'denied'. Ignoring invalid consent setting",
          status);
    }
  }
  if (accepted.empty()) {
    monitor->logWithLevel(3, 25041, "Discarding empty consent settings");
    return;
  }
  const int source = sourceForKey(key);
  if (!consent.isConsentSourceHigherPriority(source)) {
    monitor->logWithLevel(3, 25043, "Ignoring lower priority consent settings");
    return;
  }
  const bool adUserDataWasDenied = consent.isAdUserDataDenied();
  consent.updateSettings(accepted, source);
  analytics.persistConsentSettings(consent.consentSettings().value_or(ConsentSettings{}), source);
  if (source == Util::kSourceThirdParty) monitor->logWithLevel(8, 25055, consent.description());

  auto config = remoteConfig_();
  if (config->get(remoteSettings::dcuEventFeatureEnabled) && !config->consentDefaults().empty() &&
      consent.didAdUserDataConsentChange(adUserDataWasDenied)) {
    logInternalEventWithOrigin("auto", "_dcu", {{"_r", std::int64_t{1}}});
  }
}

// --- The client ---

APMTCFClient::APMTCFClient(std::shared_ptr<APMTCFFrontController> frontController, APMTCFData data,
                           std::shared_ptr<APMConfigStore> userDefaults)
    : tcfData_(std::move(data)),
      userDefaults_(userDefaults ? std::move(userDefaults)
                                 : std::make_shared<APMUserDefaults>(kSuiteName)),
      frontController_(std::move(frontController)) {
  assert(frontController_);
}

void APMTCFClient::readTCFData() {
  tcfData_.readFromUserDefaults();
}

bool APMTCFClient::shouldApplyTCFData() const {
  return tcfData_.isTCFDataEnabled() &&
         APMTCFData::boolValue(tcfData_.isAdvertiserConsentModeEnabled()) &&
         tcfData_.hasDuderoInVendorConsents() && APMTCFData::boolValue(tcfData_.gdprApplies());
}

void APMTCFClient::setConsentFromTCFData() {
  readTCFData();
  if (persistedValuesEqualCurrentData()) return;
  logTCFChangedEvent();
  storeCurrentData();
  if (!shouldApplyTCFData()) return;
  frontController_->setConsent(
      {{"ad_storage", consentStatusFromEnabled(tcfData_.isAdStoragePurposeGranted())},
       {"ad_personalization",
        consentStatusFromEnabled(tcfData_.isAdPersonalizationPurposeGranted())},
       {"ad_user_data", consentStatusFromEnabled(tcfData_.isAdUserDataPurposeGranted())}},
      kConsentKey);
}

void APMTCFClient::logTCFChangedEvent() {
  frontController_->logInternalEventWithOrigin(
      "auto", kEventName, {{std::string(kEventParameter), tcfBundleParameterValue()}});
}

void APMTCFClient::storeCurrentData() {
  auto string = [](const std::optional<std::string>& value) -> std::optional<plist::Value> {
    if (!value) return std::nullopt;
    return plist::Value(*value);
  };
  APMConfigStore& store = *userDefaults_;
  store.setBool(tcfData_.isTCFDataEnabled(), APMTCFData::kPlistEnabledKey);
  store.setObject(tcfData_.isAdvertiserConsentModeEnabled(), APMTCFData::kAdvertiserConsentModeKey);
  store.setObject(tcfData_.cmpSDKID(), APMTCFData::kCmpSDKIDKey);
  store.setObject(string(tcfData_.vendorConsents()), APMTCFData::kVendorConsentsKey);
  store.setObject(tcfData_.gdprApplies(), APMTCFData::kGdprAppliesKey);
  store.setObject(tcfData_.policyVersion(), APMTCFData::kPolicyVersionKey);
  store.setObject(string(tcfData_.purposeConsents()), APMTCFData::kPurposeConsentsKey);
  store.setObject(plist::Value(stringRepresentationFromTCFData()), kStringRepresentationKey);
}

std::string APMTCFClient::stringRepresentationFromTCFData() const {
  const APMTCFData& data = tcfData_;
  std::string text = part("isTCFDataEnabled", data.isTCFDataEnabled() ? 1 : 0);
  auto add = [&text](std::string piece) {
    text += ',';
    text += piece;
  };
  if (data.isAdvertiserConsentModeEnabled()) {
    add(part("isAdvertiserConsentModeEnabled",
             APMTCFData::boolValue(data.isAdvertiserConsentModeEnabled()) ? 1 : 0));
  }
  if (data.cmpSDKID()) add(part("cmpSDKID", APMTCFData::intValue(*data.cmpSDKID())));
  if (data.vendorConsents())
    add(part("hasDuderoInVendorConsents", data.hasDuderoInVendorConsents() ? 1 : 0));
  if (data.gdprApplies()) add(part("gdprApplies", APMTCFData::intValue(*data.gdprApplies())));
  if (data.policyVersion()) add(part("policyVersion", APMTCFData::intValue(*data.policyVersion())));
  if (data.purposeConsents()) add("purposeConsents=" + *data.purposeConsents());
  return text;
}

std::string APMTCFClient::consentStatusFromEnabled(bool enabled) {
  return std::string(enabled ? kGranted : kDenied);
}

bool APMTCFClient::persistedValuesEqualCurrentData() {
  const std::string current = stringRepresentationFromTCFData();
  const std::optional<std::string> stored = userDefaults_->stringForKey(kStringRepresentationKey);
  if (!stored) return current == part("isTCFDataEnabled", 1);
  return *stored == current;
}

std::string APMTCFClient::tcfBundleParameterValue() const {
  const APMTCFData& data = tcfData_;
  const std::int32_t cmp = data.cmpSDKID() ? APMTCFData::intValue(*data.cmpSDKID()) : 0;
  const bool cmpInRange = cmp >= 0 && cmp <= 4095;
  const std::int32_t policy =
      data.policyVersion() ? APMTCFData::intValue(*data.policyVersion()) : 0;
  const int flags = (isDMARegion() ? 1 : 0) + (APMTCFData::boolValue(data.gdprApplies()) ? 2 : 0) +
                    (data.isTCFDataEnabled() ? 4 : 0) +
                    (APMTCFData::boolValue(data.isAdvertiserConsentModeEnabled()) ? 8 : 0);
  std::string value = "1";
  value += cmpInRange ? digit((cmp >> 6) & 63) : '0';
  value += cmpInRange ? digit(cmp & 63) : '0';
  value += digit(policy);
  value += digit(flags);
  return value;
}

void APMTCFClient::clearPersistedValues() {
  userDefaults_->clearAllData();
}

// --- The configuration layer ---

TCFConfigurationServices::TCFConfigurationServices(std::shared_ptr<ConfigurationServices> base,
                                                   Factory factory)
    : ForwardingConfigurationServices(base), base_(std::move(base)), factory_(std::move(factory)) {}

std::shared_ptr<TCFClient> TCFConfigurationServices::makeTCFClient() {
  if (factory_) return factory_();
  // The client holds the base layer it sets consent in, so it may outlive
  // this layer.
  return std::make_shared<APMTCFClient>(std::make_shared<APMTCFAnalyticsFrontController>(
      []() -> APMAnalytics& { return APMAnalytics::shared(); },
      [base = base_]() -> ConsentState& { return base->consent(); }));
}

}  // namespace measurement
