/*
 * Holds the TCF consent values and answers which purposes they grant. The enabled state is read
 * from the bundle once, at construction; the other values stay absent until readFromUserDefaults
 * loads them, and each later call replaces them all. The grant checks test single characters of
 * the consent strings, and an absent string grants nothing.
 */
#include "measurement/config/APMTCFData.h"

#include "measurement/foundation/APMStringAdditions.h"
#include "measurement/foundation/APMUserDefaults.h"

#include "platform/foundation/Bundle.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>

namespace measurement {

namespace plist = platform::plist;

APMTCFData::APMTCFData()
    : APMTCFData(APMUserDefaults::sharedUserDefaults(), *platform::Bundle::main()) {}

APMTCFData::APMTCFData(std::shared_ptr<APMConfigStore> userDefaults, const platform::Bundle& bundle)
    : userDefaults_(std::move(userDefaults)),
      isTCFDataEnabled_(readTCFDataEnabledStateFromPlist(bundle)) {
  assert(userDefaults_);
}

// A missing key means enabled, but a value that is present and not a number means disabled.
bool APMTCFData::readTCFDataEnabledStateFromPlist(const platform::Bundle& bundle) {
  const plist::Value* value = bundle.objectForInfoDictionaryKey(kPlistEnabledKey);
  if (!value) return true;
  if (!value->isNumber()) return false;
  return intValue(*value) != 0;
}

void APMTCFData::readFromUserDefaults() {
  APMConfigStore& store = *userDefaults_;
  isAdvertiserConsentModeEnabled_ = store.numberForKey(kAdvertiserConsentModeKey);
  vendorConsents_ = store.stringForKey(kVendorConsentsKey);
  cmpSDKID_ = store.numberForKey(kCmpSDKIDKey);
  gdprApplies_ = store.numberForKey(kGdprAppliesKey);
  policyVersion_ = store.numberForKey(kPolicyVersionKey);
  purposeConsents_ = store.stringForKey(kPurposeConsentsKey);
}

bool APMTCFData::hasDuderoInVendorConsents() const {
  return vendorConsents_ && isBitEnabledAtIndex(*vendorConsents_, kVendorIndex);
}

bool APMTCFData::isPurposeGranted(std::int64_t purpose) const {
  // Purposes count from 1 and string positions from 0, so purpose 3 is tested at index 2.
  return purposeConsents_ && isBitEnabledAtIndex(*purposeConsents_, purpose - 1);
}

bool APMTCFData::isAdStoragePurposeGranted() const {
  return isPurposeGranted(1);
}

bool APMTCFData::isAdPersonalizationPurposeGranted() const {
  return isPurposeGranted(3) && isPurposeGranted(4);
}

bool APMTCFData::canAccessAdUserDataPurpose() const {
  return policyVersion_ && intValue(*policyVersion_) >= kAdUserDataPolicyVersion;
}

// Purposes 1 and 7 do not suffice alone: an absent or too low policy version denies the grant.
bool APMTCFData::isAdUserDataPurposeGranted() const {
  return canAccessAdUserDataPurpose() && isPurposeGranted(1) && isPurposeGranted(7);
}

std::int32_t APMTCFData::intValue(const plist::Value& number) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  // Clamping keeps the sign and size sensible: 5000000000 becomes 2147483647, where a plain cast
  // would give 705032704.
  return static_cast<std::int32_t>(std::clamp(APMConfigStore::int64FromValue(number), kMin, kMax));
}

bool APMTCFData::boolValue(const std::optional<plist::Value>& number) {
  return number && intValue(*number) != 0;
}

}  // namespace measurement
