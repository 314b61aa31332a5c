/*
 * Adapts the static consent functions of APMConsentSettingsUtil to the ConsentSettings type used
 * by callers. Settings going in are turned into plist dictionaries and dictionaries coming out are
 * turned back, while an absent optional stays absent on the way. The methods keep no state of
 * their own, so every instance works on the same process-wide settings. The services class at the
 * end wraps a base that must not be null.
 */
#include "measurement/config/MeasurementConfigurationServices.h"

#include "measurement/config/APMConsentSettingsUtil.h"

#include <cassert>

namespace measurement {

namespace {

using Util = APMConsentSettingsUtil;

// Each status becomes a plist string, the form settingsOf reads back, so a round trip keeps every
// entry.
platform::plist::Dictionary dictionaryOf(const ConsentSettings& settings) {
  platform::plist::Dictionary dictionary;
  for (const auto& [type, status] : settings)
    dictionary.emplace(type, platform::plist::Value(status));
  return dictionary;
}

// Keeps absent settings apart from empty ones: nullopt stays nullopt, and an empty set becomes an
// empty dictionary.
std::optional<platform::plist::Dictionary> dictionaryOf(
    const std::optional<ConsentSettings>& settings) {
  if (!settings) return std::nullopt;
  return dictionaryOf(*settings);
}

ConsentSettings settingsOf(const platform::plist::Dictionary& dictionary) {
  ConsentSettings settings;
  for (const auto& [type, value] : dictionary) {
    // An entry whose value is not a string is dropped without an error, so the result can be
    // smaller than the dictionary.
    if (const std::string* status = value.string()) settings.emplace(type, *status);
  }
  return settings;
}

// The counterpart for reading: no dictionary gives no settings, while a dictionary without usable
// entries gives an empty set.
std::optional<ConsentSettings> settingsOf(
    const std::optional<platform::plist::Dictionary>& dictionary) {
  if (!dictionary) return std::nullopt;
  return settingsOf(*dictionary);
}

}  // namespace

int ConsentSettingsUtilState::consentSource() {
  return Util::consentSource();
}
void ConsentSettingsUtilState::setConsentSource(int source) {
  Util::setConsentSource(source);
}
bool ConsentSettingsUtilState::isConsentSourceHigherPriority(int source) {
  return Util::isConsentSourceHigherPriority(source);
}
std::optional<ConsentSettings> ConsentSettingsUtilState::consentSettings() {
  return settingsOf(Util::consentSettings());
}
void ConsentSettingsUtilState::setConsentSettings(std::optional<ConsentSettings> settings) {
  Util::setConsentSettings(dictionaryOf(settings));
}
void ConsentSettingsUtilState::updateSettings(const ConsentSettings& settings) {
  Util::updateSettings(dictionaryOf(settings));
}
// Passes the source along with the settings; the overload above leaves the source to the utility.
void ConsentSettingsUtilState::updateSettings(const ConsentSettings& settings, int source) {
  Util::updateSettings(dictionaryOf(settings), source);
}
void ConsentSettingsUtilState::clearAllSettings() {
  Util::clearAllSettings();
}
// Converts twice: the utility first reduces the raw dictionary to consent settings, then
// settingsOf changes the type.
ConsentSettings ConsentSettingsUtilState::consentSettingsFromDictionary(
    const platform::plist::Dictionary& dictionary) {
  return settingsOf(Util::consentSettingsFromDictionary(dictionary));
}
std::optional<ConsentSettings> ConsentSettingsUtilState::consentSettingsFromPlist() {
  auto settings = settingsOf(Util::consentSettingsFromPlist());
  // The utility's answer is a plain dictionary here, so an empty one is what tells callers that
  // the plist sets nothing. The test runs after the conversion and therefore also covers a
  // dictionary whose values were all dropped.
  if (settings.empty()) return std::nullopt;
  return settings;
}
std::optional<ConsentSettings> ConsentSettingsUtilState::defaultSettings() {
  return settingsOf(Util::defaultSettings());
}
void ConsentSettingsUtilState::setDefaultSettings(std::optional<ConsentSettings> settings) {
  Util::setDefaultSettings(dictionaryOf(settings));
}
void ConsentSettingsUtilState::setDelegatedSettings(std::optional<ConsentSettings> settings) {
  Util::setDelegatedSettings(dictionaryOf(settings));
}
void ConsentSettingsUtilState::setRegionalDefaults(std::optional<ConsentSettings> settings) {
  Util::setRegionalDefaults(dictionaryOf(settings));
}
bool ConsentSettingsUtilState::isAdStorageDenied() {
  return Util::isAdStorageDenied();
}
bool ConsentSettingsUtilState::isAnalyticsStorageDenied() {
  return Util::isAnalyticsStorageDenied();
}
bool ConsentSettingsUtilState::isAdUserDataDenied() {
  return Util::isAdUserDataDenied();
}
bool ConsentSettingsUtilState::didAdUserDataConsentChange(bool previouslyDenied) {
  return Util::didAdUserDataConsentChange(previouslyDenied);
}
std::optional<bool> ConsentSettingsUtilState::adPersonalization() {
  return Util::adPersonalization();
}
void ConsentSettingsUtilState::unsetAdPersonalization() {
  Util::unsetAdPersonalization();
}
void ConsentSettingsUtilState::setDiagnosticSource(int code, std::string_view consentType) {
  Util::setDiagnosticSource(code, consentType);
}
std::string ConsentSettingsUtilState::consentSignals() {
  return Util::consentSignals();
}
std::string ConsentSettingsUtilState::consentDiagnostics() {
  return Util::consentDiagnostics();
}
std::string ConsentSettingsUtilState::description() {
  return Util::description();
}

MeasurementConfigurationServices::MeasurementConfigurationServices(
    std::shared_ptr<ConfigurationServices> base)
    : base_(std::move(base)) {
  // The base has no fallback here, so the caller must pass one.
  assert(base_);
}

}  // namespace measurement
