#pragma once

#include "measurement/engine/ConfigurationServices.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace measurement {

// The engine's consent state answered by APMConsentSettingsUtil. Settings
// cross as strings: a value of another kind held by the util is left out.
// Stateless; any number of them share the one process-wide state.
class ConsentSettingsUtilState final : public ConsentState {
 public:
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
  // None when the Info.plist sets no default.
  std::optional<ConsentSettings> consentSettingsFromPlist() override;
  std::optional<ConsentSettings> defaultSettings() override;
  void setDefaultSettings(std::optional<ConsentSettings> settings) override;
  void setDelegatedSettings(std::optional<ConsentSettings> settings) override;
  void setRegionalDefaults(std::optional<ConsentSettings> settings) override;
  bool isAdStorageDenied() override;
  bool isAnalyticsStorageDenied() override;
  bool isAdUserDataDenied() override;
  bool didAdUserDataConsentChange(bool previouslyDenied) override;
  std::optional<bool> adPersonalization() override;
  void unsetAdPersonalization() override;
  void setDiagnosticSource(int code, std::string_view consentType) override;
  std::string consentSignals() override;
  std::string consentDiagnostics() override;
  std::string description() override;
};

// The configuration layer as the engine reaches it: the consent state of
// APMConsentSettingsUtil, every other piece from `base`. Start-up puts it
// in the process's measurement services.
class MeasurementConfigurationServices final : public ConfigurationServices {
 public:
  // `base` must not be null.
  explicit MeasurementConfigurationServices(std::shared_ptr<ConfigurationServices> base);

  std::shared_ptr<RemoteConfig> defaultRemoteConfig() override {
    return base_->defaultRemoteConfig();
  }
  std::shared_ptr<RemoteConfig> makeRemoteConfig(std::string_view appID,
                                                 std::shared_ptr<APMDatabase> database) override {
    return base_->makeRemoteConfig(appID, std::move(database));
  }
  std::shared_ptr<Audience> makeAudience(std::shared_ptr<APMDatabase> database) override {
    return base_->makeAudience(std::move(database));
  }
  std::shared_ptr<TCFClient> makeTCFClient() override { return base_->makeTCFClient(); }
  ConsentState& consent() override { return consent_; }
  ConditionalUserProperties& conditionalUserProperties() override {
    return base_->conditionalUserProperties();
  }

  ConfigurationServices& base() { return *base_; }

 private:
  const std::shared_ptr<ConfigurationServices> base_;
  ConsentSettingsUtilState consent_;
};

}  // namespace measurement
