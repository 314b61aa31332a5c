/*
 * Refreshes the stored TCF values, and when they differ from those last recorded, logs an event,
 * records the new values and, if the conditions hold, sets the consent derived from them.
 * setConsentFromTCFData drives these steps, and a text form of the data, kept in the client's
 * store, decides whether anything changed. The front controller adapter passes events and consent
 * on to the analytics engine, which it looks up at each call. The configuration services at the
 * end build the client with that adapter unless they were given a factory.
 */
#include "measurement/config/APMTCFClient.h"

#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/APMMeasurement.h"

#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMUserDefaults.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <utility>

namespace measurement {

namespace plist = platform::plist;

namespace {

// The position of a character is its value: 0-9 stand for 0 to 9, a-z for 10 to 35, A-Z for 36 to
// 61, then - for 62 and _ for 63.
constexpr std::string_view kDigits =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
static_assert(kDigits.size() == 64);

// A value that does not fit one digit becomes '0' and so cannot be told from a real zero.
char digit(std::int64_t value) {
  return value >= 0 && value < 64 ? kDigits[static_cast<std::size_t>(value)] : '0';
}

std::string part(std::string_view name, std::int32_t value) {
  return std::string(name) + "=" + std::to_string(value);
}

}  // namespace

// --- The front controller as the engine offers it ---

APMTCFAnalyticsFrontController::APMTCFAnalyticsFrontController(
    std::function<APMAnalytics&()> analytics)
    : analytics_(std::move(analytics)) {}

void APMTCFAnalyticsFrontController::logInternalEventWithOrigin(
    std::string_view origin, std::string_view name, const InternalEventParameters& parameters) {
  logInternalEvent(origin, name, parameters);
}

void APMTCFAnalyticsFrontController::setConsent(const ConsentSettings& settings,
                                                std::string_view key) {
  plist::Dictionary given;
  for (const auto& [type, status] : settings) given.emplace(type, plist::Value(status));
  analytics_().setConsent(given, key);
}

// --- The client ---

APMTCFClient::APMTCFClient(std::shared_ptr<APMTCFFrontController> frontController, APMTCFData data,
                           std::shared_ptr<APMConfigStore> userDefaults)
    : tcfData_(std::move(data)),
      userDefaults_(userDefaults ? std::move(userDefaults)
                                 : std::make_shared<APMUserDefaults>(kSuiteName)),
      frontController_(std::move(frontController)) {
  // Event and consent calls dereference the front controller without a check, so the caller must
  // supply one. A null store is allowed and is replaced by one on the client's own suite.
  assert(frontController_);
}

void APMTCFClient::readTCFData() {
  tcfData_.readFromUserDefaults();
}

// All four conditions must hold; a mode or GDPR number that is absent counts as false.
bool APMTCFClient::shouldApplyTCFData() const {
  return tcfData_.isTCFDataEnabled() &&
         APMTCFData::boolValue(tcfData_.isAdvertiserConsentModeEnabled()) &&
         tcfData_.hasDuderoInVendorConsents() && APMTCFData::boolValue(tcfData_.gdprApplies());
}

// The order matters: the comparison needs the text saved by the previous run, so storing comes
// after it. Storing comes before the apply test, so data that is not applied is still logged and
// recorded.
void APMTCFClient::setConsentFromTCFData() {
  readTCFData();
  if (persistedValuesEqualCurrentData()) return;
  logTCFChangedEvent();
  storeCurrentData();
  if (!shouldApplyTCFData()) return;
  // All three types are given a status each time, so a purpose without a grant is sent as denied
  // rather than left out.
  frontController_->setConsent(
      {{std::string(kConsentAdStorage), consentStatusFromEnabled(tcfData_.isAdStoragePurposeGranted())},
       {std::string(kConsentAdPersonalization),
        consentStatusFromEnabled(tcfData_.isAdPersonalizationPurposeGranted())},
       {std::string(kConsentAdUserData), consentStatusFromEnabled(tcfData_.isAdUserDataPurposeGranted())}},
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
  // persistedValuesEqualCurrentData reads only this text; the separate values above take no part
  // in the comparison.
  store.setObject(plist::Value(stringRepresentationFromTCFData()), kStringRepresentationKey);
}

// Builds text such as "isTCFDataEnabled=1,gdprApplies=1,policyVersion=4". Absent values are left
// out, so absent and 0 give different texts. Changing a name or the order here makes every stored
// text with those parts look changed.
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
  // Only the one vendor bit is written, so a change to other vendors in the string does not count
  // as new data.
  if (data.vendorConsents())
    add(part("hasDuderoInVendorConsents", data.hasDuderoInVendorConsents() ? 1 : 0));
  if (data.gdprApplies()) add(part("gdprApplies", APMTCFData::intValue(*data.gdprApplies())));
  if (data.policyVersion()) add(part("policyVersion", APMTCFData::intValue(*data.policyVersion())));
  if (data.purposeConsents()) add("purposeConsents=" + *data.purposeConsents());
  return text;
}

std::string APMTCFClient::consentStatusFromEnabled(bool enabled) {
  return std::string(enabled ? kConsentGranted : kConsentDenied);
}

bool APMTCFClient::persistedValuesEqualCurrentData() {
  const std::string current = stringRepresentationFromTCFData();
  const std::optional<std::string> stored = userDefaults_->stringForKey(kStringRepresentationKey);
  // With nothing recorded yet, the baseline is an enabled client without any values; a first run
  // that finds just that logs nothing.
  if (!stored) return current == part("isTCFDataEnabled", 1);
  return *stored == current;
}

// Five characters: a leading 1, two digits for the CMP ID, one for the policy version and one for
// the flags. CMP ID 300 splits into 4 and 44, giving "4I"; with policy version 4 and flags 2 + 4 +
// 8 = 14, the result is "14I4e".
std::string APMTCFClient::tcfBundleParameterValue() const {
  const APMTCFData& data = tcfData_;
  const std::int32_t cmp = data.cmpSDKID() ? APMTCFData::intValue(*data.cmpSDKID()) : 0;
  // Two base-64 digits hold at most 63 * 64 + 63 = 4095. An ID outside the range is written as
  // "00", the same as an absent one.
  const bool cmpInRange = cmp >= 0 && cmp <= 4095;
  const std::int32_t policy =
      data.policyVersion() ? APMTCFData::intValue(*data.policyVersion()) : 0;
  // The four flags add up to 15 at most, so they fit one digit.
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
    : ForwardingConfigurationServices(std::move(base)), factory_(std::move(factory)) {}

std::shared_ptr<TCFClient> TCFConfigurationServices::makeTCFClient() {
  if (factory_) return factory_();
  // Consent goes to the front controller of the running controller, which
  // makes the client at its set-up; the process's when there is none.
  return std::make_shared<APMTCFClient>(
      std::make_shared<APMTCFAnalyticsFrontController>([]() -> APMAnalytics& {
        // Runs at each call and not when the client is made, so consent follows the controller
        // that is present at that moment.
        auto controller = APMMeasurement::hasSharedInstance() ? APMMeasurement::sharedInstance()
                                                              : nullptr;
        return controller ? controller->analytics() : APMAnalytics::shared();
      }));
}

}  // namespace measurement
