#pragma once

#include "measurement/config/APMRemoteConfig.h"

#include "measurement/foundation/testing/MonitorFixture.h"

#include "measurement/wire/APMPBMessages.h"
#include "measurement/wire/NANOFieldAccess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace measurement::testing {

inline constexpr std::string_view kAppID = "1:123:ios:abc";

// Configurations made here run on the fixture's manual clock.
class ConfigFixture : public MonitorFixture {
 protected:
  APMRemoteConfig::Environment environment() {
    APMRemoteConfig::Environment environment;
    environment.clock = &clock;
    return environment;
  }
};

// Builds configuration messages.
class ConfigBuilder {
 public:
  explicit ConfigBuilder(std::optional<std::string_view> appID = kAppID) {
    if (appID) apmProtoSetString(config_, APMPBMeasurementConfig::kAppId, *appID);
  }

  ConfigBuilder& setting(std::optional<std::string_view> key, std::optional<std::string_view> value) {
    APMPBSetting setting;
    if (key) apmProtoSetString(setting, APMPBSetting::kKey, *key);
    if (value) apmProtoSetString(setting, APMPBSetting::kValue, *value);
    apmProtoAddMessage(config_, APMPBMeasurementConfig::kSettings, std::move(setting));
    return *this;
  }
  // A rule for `name`; each flag or rate is left out when empty.
  ConfigBuilder& eventRule(std::string_view name, std::optional<bool> blocklisted,
                           std::optional<bool> customConversion = std::nullopt,
                           std::optional<std::int32_t> samplingRate = std::nullopt) {
    APMPBEventConfig rule;
    apmProtoSetString(rule, APMPBEventConfig::kName, name);
    if (blocklisted) apmProtoSetBool(rule, APMPBEventConfig::kBlocklisted, *blocklisted);
    if (customConversion) apmProtoSetBool(rule, APMPBEventConfig::kCustomConversion, *customConversion);
    if (samplingRate) apmProtoSetInt32(rule, APMPBEventConfig::kSamplingRate, *samplingRate);
    apmProtoAddMessage(config_, APMPBMeasurementConfig::kEventConfig, std::move(rule));
    return *this;
  }
  ConfigBuilder& version(std::int64_t version) {
    apmProtoSetInt64(config_, APMPBMeasurementConfig::kVersion, version);
    return *this;
  }
  ConfigBuilder& dataControl(std::optional<std::string_view> name) {
    APMPBDataControl control;
    if (name) apmProtoSetString(control, APMPBDataControl::kName, *name);
    apmProtoAddMessage(config_, APMPBMeasurementConfig::kDataControls, std::move(control));
    return *this;
  }
  ConfigBuilder& consent(const APMPBConsentConfig& consent) {
    apmProtoSetMessage(config_, APMPBMeasurementConfig::kConsentConfig, consent);
    return *this;
  }
  ConfigBuilder& string(std::int32_t field, std::string_view value) {
    apmProtoSetString(config_, field, value);
    return *this;
  }
  ConfigBuilder& psm(std::optional<std::int32_t> email, std::optional<std::int32_t> phone,
                     std::optional<std::int32_t> delay) {
    APMPBPsmSetting psm;
    if (email) apmProtoSetInt32(psm, APMPBPsmSetting::kPrefixEmail, *email);
    if (phone) apmProtoSetInt32(psm, APMPBPsmSetting::kPrefixPhone, *phone);
    if (delay) apmProtoSetInt32(psm, APMPBPsmSetting::kSigninDelay, *delay);
    apmProtoSetMessage(config_, APMPBMeasurementConfig::kPsmSetting, psm);
    return *this;
  }

  const APMPBMeasurementConfig& build() const { return config_; }
  operator const APMPBMeasurementConfig&() const { return config_; }  // NOLINT: a builder stands for its message

 private:
  APMPBMeasurementConfig config_;
};

}  // namespace measurement::testing
