#include "measurement/engine/APMBundleFields.h"

#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMNameTables.h"

#include "measurement/wire/NANOMessage.h"

#include <algorithm>

namespace measurement {

namespace {

using Bundle = APMPBMeasurementBundle;

bool deniesAt(std::string_view signal, std::size_t index) {
  if (signal.size() < 4) return false;
  const char state = signal[index];
  return state == '0' || state == 'D' || state == 'd';
}

bool isEmptyString(const NANOMessageBase& message, std::int32_t field) {
  auto value = apmProtoGetString(message, field);
  return !value || value->empty();
}

void setStringWhenEmpty(Bundle& bundle, std::int32_t field, const std::string& value) {
  if (isEmptyString(bundle, field)) apmProtoSetString(bundle, field, value);
}

std::vector<APMPBUserAttribute> userAttributes(const Bundle& bundle) {
  return apmProtoGetMessageArray<APMPBUserAttribute>(bundle, Bundle::kUserAttributes);
}

void setUserAttributes(Bundle& bundle, const std::vector<APMPBUserAttribute>& attributes) {
  std::vector<NANOObject> objects;
  objects.reserve(attributes.size());
  for (const auto& attribute : attributes) objects.emplace_back(NANOMessageBase(attribute));
  apmProtoSetArray(bundle, Bundle::kUserAttributes, objects);
}

bool hasName(const APMPBUserAttribute& attribute, std::string_view name) {
  return apmProtoGetString(attribute, APMPBUserAttribute::kName) == name;
}

// Absent fields compare equal to each other, and to nothing else.
bool sameString(const Bundle& first, const Bundle& second, std::int32_t field) {
  return apmProtoHasField(first, field) == apmProtoHasField(second, field) &&
         apmProtoGetString(first, field) == apmProtoGetString(second, field);
}

std::int64_t npaValue(const Bundle& bundle) {
  auto npa = bundleNPAUserAttribute(bundle);
  return npa ? apmProtoGetInt64(*npa, APMPBUserAttribute::kIntValue) : 0;
}

}  // namespace

BundleIdentity BundleIdentity::fromIdentity(APMIdentity& identity) {
  BundleIdentity facts;
  facts.iOS14OrAbove = identity.iOS14OrAbove();
  facts.appleConsentStatus = identity.appleConsentStatus();
  facts.hasLimitedAdTracking = identity.hasLimitedAdTracking();
  facts.limitedAdTracking = identity.limitedAdTracking();
  facts.resettableDeviceID = identity.resettableDeviceID();
  facts.vendorID = identity.identifierForVendor();
  facts.appInstanceID = identity.appInstanceID();
  return facts;
}

bool isAnalyticsStorageDeniedSignal(std::string_view signal) {
  return deniesAt(signal, 3);
}

bool isAdStorageDeniedSignal(std::string_view signal) {
  return deniesAt(signal, 2);
}

void addBundleIdentityFields(Bundle& bundle, std::string_view consentSignal, bool attGate,
                             const BundleIdentity& identity, bool overwrite) {
  bool adDenied = false;
  bool analyticsDenied = false;
  if (consentSignal.size() >= 4) {
    if (overwrite || isEmptyString(bundle, Bundle::kConsentSignals)) {
      apmProtoSetString(bundle, Bundle::kConsentSignals, consentSignal);
      adDenied = isAdStorageDeniedSignal(consentSignal);
      analyticsDenied = isAnalyticsStorageDeniedSignal(consentSignal);
    } else {
      const std::string stored =
          apmProtoGetString(bundle, Bundle::kConsentSignals).value_or(std::string());
      adDenied = isAdStorageDeniedSignal(stored);
      analyticsDenied = isAnalyticsStorageDeniedSignal(stored);
    }
  } else if (consentSignal.empty()) {
    apmProtoClearField(bundle, Bundle::kConsentSignals);
  }

  bool gate = false;
  if (identity.iOS14OrAbove) {
    const auto status = identity.appleConsentStatus;
    if (status != 6) {
      apmProtoSetInt32(bundle, Bundle::kTrackingAuthorizationStatus,
                       static_cast<std::int32_t>(status));
    }
    gate = attGate && status != 3;
  }

  const bool hasAdID = identity.resettableDeviceID && !identity.resettableDeviceID->empty();
  const bool useAdID = identity.hasLimitedAdTracking && hasAdID && !adDenied && !gate;
  const bool hasVendorID = identity.vendorID && !identity.vendorID->empty();
  if (useAdID) {
    setStringWhenEmpty(bundle, Bundle::kResettableDeviceId, *identity.resettableDeviceID);
    apmProtoClearField(bundle, Bundle::kVendorDeviceId);
  } else if (analyticsDenied || !hasVendorID) {
    apmProtoClearField(bundle, Bundle::kResettableDeviceId);
    apmProtoClearField(bundle, Bundle::kVendorDeviceId);
  } else {
    setStringWhenEmpty(bundle, Bundle::kVendorDeviceId, *identity.vendorID);
    apmProtoClearField(bundle, Bundle::kResettableDeviceId);
  }

  if (!analyticsDenied && identity.appInstanceID && !identity.appInstanceID->empty()) {
    setStringWhenEmpty(bundle, Bundle::kAppInstanceId, *identity.appInstanceID);
  }
  if (adDenied) apmProtoClearField(bundle, Bundle::kResettableDeviceId);
  if (analyticsDenied) {
    apmProtoClearField(bundle, Bundle::kVendorDeviceId);
    apmProtoClearField(bundle, Bundle::kAppInstanceId);
    apmProtoClearField(bundle, Bundle::kSessionStitchingToken);
    apmProtoClearField(bundle, Bundle::kAudienceEvaluationResults);
  }
  if (identity.hasLimitedAdTracking) {
    apmProtoSetBool(bundle, Bundle::kLimitedAdTracking, identity.limitedAdTracking);
  }
}

void addBundleConsentFields(Bundle& bundle, std::string_view consentDiagnostics,
                            bool adUserDataDenied, const std::optional<APMPBUserAttribute>& npa,
                            bool isDMARegion, const std::set<std::string>& corePlatformServices,
                            bool overwrite) {
  if (overwrite || isEmptyString(bundle, Bundle::kConsentDiagnostics)) {
    apmProtoSetString(bundle, Bundle::kConsentDiagnostics, consentDiagnostics);
  }
  if (overwrite || !apmProtoHasField(bundle, Bundle::kDmaRegion)) {
    apmProtoSetBool(bundle, Bundle::kDmaRegion, isDMARegion);
  }
  if (overwrite || isEmptyString(bundle, Bundle::kCorePlatformServices)) {
    if (adUserDataDenied || corePlatformServices.empty()) {
      apmProtoSetString(bundle, Bundle::kCorePlatformServices, "-");
    } else if (!isDMARegion) {
      apmProtoClearField(bundle, Bundle::kCorePlatformServices);
    } else if (apmProtoGetBool(bundle, Bundle::kDmaRegion)) {
      // A std::set is already in ascending order.
      std::string joined;
      for (const auto& service : corePlatformServices) joined += service;
      apmProtoSetString(bundle, Bundle::kCorePlatformServices, joined);
    }
  }
  if (npa) {
    auto attributes = userAttributes(bundle);
    auto stored = std::find_if(attributes.begin(), attributes.end(), [](const auto& attribute) {
      return hasName(attribute, kUserPropertyNPA);
    });
    if (stored == attributes.end()) {
      apmProtoAddMessage(bundle, Bundle::kUserAttributes, *npa);
    } else if (overwrite) {
      *stored = *npa;
      setUserAttributes(bundle, attributes);
    }
  }
}

void applyRedactedFieldsToBundle(Bundle& bundle, const std::vector<std::string>& redactedFields,
                                 std::string_view ephemeralAppInstanceID) {
  for (const std::string& name : redactedFields) {
    if (name == "app_instance_id") {
      apmProtoClearField(bundle, Bundle::kAppInstanceId);
      const auto signal = apmProtoGetString(bundle, Bundle::kConsentSignals).value_or("");
      if (isAnalyticsStorageDeniedSignal(signal)) {
        apmProtoClearField(bundle, Bundle::kEphemeralAppInstanceId);
      } else {
        apmProtoSetString(bundle, Bundle::kEphemeralAppInstanceId, ephemeralAppInstanceID);
      }
    }
    if (name == "user_id") {
      auto attributes = userAttributes(bundle);
      std::erase_if(attributes,
                    [](const auto& attribute) { return hasName(attribute, kUserPropertyUserID); });
      setUserAttributes(bundle, attributes);
    }
    if (name == "os_version" || name == "device_info") {
      if (auto version = apmProtoGetString(bundle, Bundle::kOsVersion)) {
        if (auto dot = version->find('.'); dot != std::string::npos) {
          apmProtoSetString(bundle, Bundle::kOsVersion, version->substr(0, dot));
        }
      }
    }
    if (name == "device_model" || name == "device_info") {
      apmProtoClearField(bundle, Bundle::kDeviceModel);
    }
    if (name == "enhanced_user_id") apmProtoClearField(bundle, Bundle::kSessionStitchingToken);
  }
  if (!redactedFields.empty()) {
    std::vector<NANOObject> names(redactedFields.begin(), redactedFields.end());
    apmProtoSetArray(bundle, Bundle::kRedactedFields, names);
  }
}

bool bundlesHaveSameConsent(const Bundle* first, const Bundle* second) {
  if (!first || !second) return false;
  return sameString(*first, *second, Bundle::kConsentSignals) &&
         sameString(*first, *second, Bundle::kConsentDiagnostics) &&
         sameString(*first, *second, Bundle::kCorePlatformServices) &&
         apmProtoGetBool(*first, Bundle::kDmaRegion) ==
             apmProtoGetBool(*second, Bundle::kDmaRegion) &&
         npaValue(*first) == npaValue(*second);
}

bool bundleHasFirstOpenEvent(const Bundle& bundle) {
  for (const auto& event : apmProtoGetMessageArray<APMPBEvent>(bundle, Bundle::kEvents)) {
    if (apmProtoGetString(event, APMPBEvent::kName) == kEventFirstOpen) return true;
  }
  return false;
}

std::optional<APMPBUserAttribute> bundleNPAUserAttribute(const Bundle& bundle) {
  for (auto& attribute : userAttributes(bundle)) {
    if (hasName(attribute, kUserPropertyNPA)) return attribute;
  }
  return std::nullopt;
}

}  // namespace measurement
