#pragma once

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Plist.h"

#include <optional>
#include <string>
#include <string_view>

namespace measurement {

// The process-wide consent state: the settings in force and the source they
// came from, the configuration's defaults, delegations and regional
// defaults, and a diagnostic code per consent type.
//
// Settings are dictionaries of consent type → status ("granted", "denied",
// or "eu_consent_policy" for ad user data and ad personalization: take the
// regional default). Statuses compare case-insensitively; a value that is
// not a string is kept but matches no status.
//
// Every member is static and safe from any thread: the state lives on one
// serial queue. Getters run there synchronously and answer copies; setters
// are queued there, so a getter called after a setter (from any thread)
// sees its effect.
class APMConsentSettingsUtil {
 public:
  // Consent sources; a lower number ranks higher, and 5 and 10 rank equal.
  static constexpr int kSourceTCF = 5;
  static constexpr int kSourceThirdParty = 10;
  static constexpr int kSourceInfoPlist = 20;
  static constexpr int kSourceFirstParty = 30;
  static constexpr int kSourceFirstPartyStart = 40;
  static constexpr int kSourceNone = 100;

  static constexpr std::string_view kQueueLabel = "APMConsentSettingsUtilQueue";
  static constexpr std::string_view kEUConsentPolicy = "eu_consent_policy";

  // Info.plist keys of the default settings.
  static constexpr std::string_view kPlistAdStorageKey =
      "DUDERO_ANALYTICS_DEFAULT_ALLOW_AD_STORAGE";
  static constexpr std::string_view kPlistAnalyticsStorageKey =
      "DUDERO_ANALYTICS_DEFAULT_ALLOW_ANALYTICS_STORAGE";
  static constexpr std::string_view kPlistAdUserDataKey =
      "DUDERO_ANALYTICS_DEFAULT_ALLOW_AD_USER_DATA";
  static constexpr std::string_view kPlistAdPersonalizationKey =
      "DUDERO_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS";

  APMConsentSettingsUtil() = delete;

  // The queue the state lives on; made on first use and kept for the
  // process.
  static platform::SerialQueue& serialQueue();

  static std::optional<platform::plist::Dictionary> consentSettings();
  // None also resets the source to 100 and refreshes the diagnostics.
  static void setConsentSettings(std::optional<platform::plist::Dictionary> settings);
  static std::optional<platform::plist::Dictionary> defaultSettings();
  static void setDefaultSettings(std::optional<platform::plist::Dictionary> settings);
  // Consent type → the type whose current value it takes.
  static std::optional<platform::plist::Dictionary> delegatedSettings();
  static void setDelegatedSettings(std::optional<platform::plist::Dictionary> settings);
  static std::optional<platform::plist::Dictionary> regionalDefaults();
  static void setRegionalDefaults(std::optional<platform::plist::Dictionary> settings);

  static int consentSource();
  // Also refreshes the diagnostics as a change of source does.
  static void setConsentSource(int source);
  // 1 or 2; other versions are ignored.
  static int version();
  static void setVersion(int version);

  // Whether the current setting of the type is "denied"; defaults are not
  // consulted.
  static bool isAdStorageDenied();
  static bool isAnalyticsStorageDenied();
  // Current value (the regional one for "eu_consent_policy"), else the
  // delegated type's current value, else the default.
  static bool isAdUserDataDenied();
  static bool didAdUserDataConsentChange(bool previouslyDenied);
  // Granted (true), denied (false) or unknown, from the current value (the
  // regional one for "eu_consent_policy"), else the default.
  static std::optional<bool> adPersonalization();

  // Only the four consent types of `dictionary`, values unchanged.
  static platform::plist::Dictionary consentSettingsFromDictionary(
      const platform::plist::Dictionary& dictionary);
  // The default settings of the application's Info.plist.
  static platform::plist::Dictionary consentSettingsFromPlist();

  // Whether `source` ranks the same as the current one.
  static bool isConsentSourceEqualPriority(int source);
  // Whether settings from `source` may replace the current ones.
  static bool isConsentSourceHigherPriority(int source);

  // Merges `settings` into the current ones; source and diagnostics stay.
  static void updateSettings(const platform::plist::Dictionary& settings);
  // Merges, takes the source, and gives the merged types the source's
  // diagnostic code.
  static void updateSettings(const platform::plist::Dictionary& settings, int source);

  // "G1" and one character each for ad and analytics storage: '0' denied,
  // '1' granted, '-' otherwise.
  static std::string consentSignals();
  // "1" and the diagnostic code of each type, in the fixed type order.
  static std::string consentDiagnostics();
  static void setDiagnosticSource(int code, std::string_view consentType);
  // Every type's code back to 0.
  static void resetDiagnosticSources();
  // Recomputes the codes from the state; `afterSourceChange` gives the
  // types that have a current value the current source's code.
  static void refreshDiagnosticSources(bool afterSourceChange);

  // Drops a current "ad_personalization" and its diagnostic code.
  static void unsetAdPersonalization();
  // Source 100, no settings of any kind, codes reset.
  static void clearAllSettings();

  // "ad_storage is granted. analytics_storage is denied." and the other
  // two types when they have a current value.
  static std::string description();

  // Puts everything back as the process started (tests).
  static void resetForTesting();
};

}  // namespace measurement
