#pragma once

#include "measurement/wire/APMPBMessages.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace measurement {

class APMIdentity;

// The identity facts a bundle's identity fields are filled from, read once
// so that the field operations stay plain functions.
struct BundleIdentity {
  bool iOS14OrAbove = true;
  // Tracking-authorisation status (6: no advertising service).
  std::uint64_t appleConsentStatus = 6;
  bool hasLimitedAdTracking = false;
  bool limitedAdTracking = false;
  std::optional<std::string> resettableDeviceID;
  std::optional<std::string> vendorID;
  std::optional<std::string> appInstanceID;

  static BundleIdentity fromIdentity(APMIdentity& identity);
};

// Whether a consent signal ("G1" and one character each for ad and
// analytics storage) denies analytics storage: its fourth character is
// '0', 'D' or 'd'. Shorter signals deny nothing.
bool isAnalyticsStorageDeniedSignal(std::string_view signal);
bool isAdStorageDeniedSignal(std::string_view signal);

// Fills the consent signal (52), tracking status (53), advertising and
// vendor IDs (19, 27), app instance ID (21) and limited ad tracking (20),
// and clears what denied consent forbids (19; 27, 21, 63 and 29). Without
// `overwrite` a signal already in the bundle is kept and decides.
void addBundleIdentityFields(APMPBMeasurementBundle& bundle, std::string_view consentSignal,
                             bool attGate, const BundleIdentity& identity, bool overwrite);

// Fills the consent diagnostics (71), the DMA region (72) and the core
// platform services (73), and adds the "_npa" property when given. Without
// `overwrite` only empty fields are written and a stored "_npa" stays.
void addBundleConsentFields(APMPBMeasurementBundle& bundle, std::string_view consentDiagnostics,
                            bool adUserDataDenied, const std::optional<APMPBUserAttribute>& npa,
                            bool isDMARegion, const std::set<std::string>& corePlatformServices,
                            bool overwrite);

// Removes or coarsens the fields the configuration's data controls name
// ("app_instance_id", "user_id", "os_version", "device_model",
// "device_info", "enhanced_user_id") and records the names in field 64.
void applyRedactedFieldsToBundle(APMPBMeasurementBundle& bundle,
                                 const std::vector<std::string>& redactedFields,
                                 std::string_view ephemeralAppInstanceID);

// Both present with equal consent signal, diagnostics, core platform
// services, DMA region and "_npa" value (an absent field equals an absent
// one; an absent "_npa" counts as 0).
bool bundlesHaveSameConsent(const APMPBMeasurementBundle* first,
                            const APMPBMeasurementBundle* second);
// An event of the bundle is "_f".
bool bundleHasFirstOpenEvent(const APMPBMeasurementBundle& bundle);
// The bundle's "_npa" property, if it has one.
std::optional<APMPBUserAttribute> bundleNPAUserAttribute(const APMPBMeasurementBundle& bundle);

}  // namespace measurement
