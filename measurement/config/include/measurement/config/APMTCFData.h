#pragma once

#include "measurement/foundation/APMConfigStore.h"

#include "platform/foundation/Plist.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Bundle;
}

namespace measurement {

// One reading of the IAB TCF v2 keys that a consent-management platform
// writes into the app's standard preferences, with the purpose and vendor
// questions the measurement component asks of it.
//
// Other components write these keys, so nothing in them is trusted: a key of
// the wrong type reads as absent, and bit strings are looked at only inside
// their length. Numbers are kept as stored and read as integers through
// `intValue`. Not thread-safe.
class APMTCFData {
 public:
  static constexpr std::string_view kPlistEnabledKey = "DUDERO_ANALYTICS_TCF_DATA_ENABLED";
  static constexpr std::string_view kAdvertiserConsentModeKey =
      "IABTCF_EnableAdvertiserConsentMode";
  static constexpr std::string_view kVendorConsentsKey = "IABTCF_VendorConsents";
  static constexpr std::string_view kCmpSDKIDKey = "IABTCF_CmpSdkID";
  static constexpr std::string_view kGdprAppliesKey = "IABTCF_gdprApplies";
  static constexpr std::string_view kPolicyVersionKey = "IABTCF_PolicyVersion";
  static constexpr std::string_view kPurposeConsentsKey = "IABTCF_PurposeConsents";

  // Index of the measurement vendor in the vendor consent string.
  static constexpr std::int64_t kVendorIndex = 754;
  // The first policy version whose purpose 7 covers ad user data.
  static constexpr std::int32_t kAdUserDataPolicyVersion = 4;

  // Over the app's standard preferences and the application's package.
  APMTCFData();
  // Over `userDefaults` (must not be null), the switch read from `bundle`.
  APMTCFData(std::shared_ptr<APMConfigStore> userDefaults, const platform::Bundle& bundle);

  const std::shared_ptr<APMConfigStore>& userDefaults() const { return userDefaults_; }
  bool isTCFDataEnabled() const { return isTCFDataEnabled_; }
  // A boolean, integer or real as stored; absent until read.
  const std::optional<platform::plist::Value>& isAdvertiserConsentModeEnabled() const {
    return isAdvertiserConsentModeEnabled_;
  }
  const std::optional<std::string>& vendorConsents() const { return vendorConsents_; }
  const std::optional<platform::plist::Value>& cmpSDKID() const { return cmpSDKID_; }
  const std::optional<platform::plist::Value>& gdprApplies() const { return gdprApplies_; }
  const std::optional<platform::plist::Value>& policyVersion() const { return policyVersion_; }
  const std::optional<std::string>& purposeConsents() const { return purposeConsents_; }

  // The Info.plist switch: on when absent; a boolean or number by its
  // integer reading; off for anything else (a string "YES" included).
  static bool readTCFDataEnabledStateFromPlist(const platform::Bundle& bundle);
  // Reads the six keys again.
  void readFromUserDefaults();

  bool hasDuderoInVendorConsents() const;
  bool isAdStoragePurposeGranted() const;
  // Purposes 3 and 4.
  bool isAdPersonalizationPurposeGranted() const;
  bool canAccessAdUserDataPurpose() const;
  // Purposes 1 and 7 under a policy version that has them.
  bool isAdUserDataPurposeGranted() const;

  // The integer reading of a stored number: truncated toward zero and held
  // within the 64-bit range as the config store reads it, then held within
  // the 32-bit range (so 2^40 reads as 2147483647); NaN reads as 0.
  static std::int32_t intValue(const platform::plist::Value& number);
  // Present and its integer reading is not 0 (so 0.5 is false).
  static bool boolValue(const std::optional<platform::plist::Value>& number);

 private:
  bool isPurposeGranted(std::int64_t purpose) const;

  std::shared_ptr<APMConfigStore> userDefaults_;
  bool isTCFDataEnabled_;
  std::optional<platform::plist::Value> isAdvertiserConsentModeEnabled_;
  std::optional<std::string> vendorConsents_;
  std::optional<platform::plist::Value> cmpSDKID_;
  std::optional<platform::plist::Value> gdprApplies_;
  std::optional<platform::plist::Value> policyVersion_;
  std::optional<std::string> purposeConsents_;
};

}  // namespace measurement
