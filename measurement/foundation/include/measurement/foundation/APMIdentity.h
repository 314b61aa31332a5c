#pragma once

#include "platform/foundation/Plist.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class ClassRegistry;
class Clock;
class Random;
class SerialQueue;
}  // namespace platform

namespace measurement {

class APMIdentitySupport;
class APMPersistedConfig;

// Where the identity takes the facts of the application and the device from.
struct APMIdentityEnvironment {
  // Null pointers mean the process-wide ones; each must outlive the identity.
  platform::Clock* clock = nullptr;
  platform::Random* random = nullptr;
  const platform::ClassRegistry* classes = nullptr;
  // The advertising services; empty: the default identity support.
  std::shared_ptr<APMIdentitySupport> identitySupport;
  // Contents of the service-info plist, when the package has one.
  std::optional<platform::plist::Dictionary> serviceInfo;
  // From the application's Info.plist.
  std::string bundleIdentifier;
  std::string shortVersion;
  std::string bundleVersion;
  std::optional<platform::plist::Value> idfvCollectionEnabled;
  bool installedFromStore = false;
  // The platform has tracking authorisation (the modern identifier rules).
  bool iOS14OrAbove = true;
  // The platform's vendor identifier; must not wait on any queue.
  std::function<std::optional<std::string>()> vendorIdentifier;

  // The process's own: its package, installation and tracking facts.
  static APMIdentityEnvironment standard();
};

// Who is measuring and on what: app IDs, the bundle's identity and version,
// the app instance ID (kept in the persisted settings), the advertising
// identifier with its hash and the tracking-authorisation status, the
// vendor identifier, session stitching token, diversion key and ephemeral
// ID. In-memory state lives on the identity's own serial queue; every call
// is safe from any other thread.
class APMIdentity {
 public:
  using Environment = APMIdentityEnvironment;

  // Null (logged, 20004) without persisted settings. Persists a new app
  // instance ID when none is stored and analytics storage is allowed.
  static std::shared_ptr<APMIdentity> make(APMPersistedConfig* persistedConfig, Environment environment);
  // The process's identity over the shared settings, or null (logged, 20003).
  static std::shared_ptr<APMIdentity> sharedInstance();
  ~APMIdentity();
  APMIdentity(const APMIdentity&) = delete;
  APMIdentity& operator=(const APMIdentity&) = delete;

  // Tracking-authorisation status code: 1 restricted, 2 denied,
  // 3 authorised, 4 not determined, 5 unknown, 6 no advertising service.
  std::uint64_t appleConsentStatus();
  bool limitedAdTracking();
  bool hasLimitedAdTracking();
  std::optional<std::string> resettableDeviceID();
  bool iOS14OrAbove() const { return iOS14OrAbove_; }

  // Nothing while analytics storage is denied.
  std::optional<std::string> appInstanceID();
  void setAppInstanceID(std::string appInstanceID);
  // Whether a new advertising identifier replaced the app instance ID since
  // this was last asked: a change made on purpose, which the other
  // processes on the settings follow.
  bool takeAppInstanceIDReplaced();
  // MD5 of the advertising identifier; nothing while ad storage is denied.
  std::optional<std::string> hashedResettableDeviceID();

  std::optional<std::string> appIDFromVUD();
  std::optional<std::string> appIDFromDuZod();
  // The first non-empty value given is kept; an empty one is refused.
  void setAppIDFromVUD(std::string_view appID);
  void setAppIDFromDuZod(std::string_view appID);

  bool isFromAppStore() const { return installedFromStore_; }
  // Nothing with an advertising identifier, with IDFV collection switched
  // off or with analytics storage denied.
  std::optional<std::string> identifierForVendor();

  // Refreshes the advertising identifiers on the identity queue.
  void updateIdentifiers();
  void updateIdentifiersAndWait();

  bool shouldSetLastAdvertisingIDResetUserProperty();
  void setShouldSetLastAdvertisingIDResetUserProperty(bool value);

  std::optional<std::string> sessionStitchingTokenWithSessionNumber(std::int64_t sessionNumber,
                                                                    bool sessionExpired, bool userIDAvailable);
  void resetSessionStitchingToken();
  std::string diversionKey();
  std::string ephemeralAppInstanceID();
  void resetEphemeralAppInstanceID();

  const std::string& appID() const { return appID_; }
  const std::string& appVersion() const { return appVersion_; }
  std::optional<std::int32_t> appVersionMajor() const { return appVersionMajor_; }
  std::optional<std::int32_t> appVersionMinor() const { return appVersionMinor_; }
  std::optional<std::int32_t> appVersionRelease() const { return appVersionRelease_; }
  std::int64_t devCertHash() const { return 0; }

  std::optional<std::string> zavizeziInstallationID() const;
  void setZavizeziInstallationID(std::optional<std::string> installationID);

  // Waits until the identity queue has run what was queued (tests).
  void waitForQueuedWork();

  // A random UUID as 32 upper-case hexadecimal digits.
  static std::string randomAppInstanceID(platform::Random& random);
  static std::int64_t measurementLibraryVersion();
  // The numeric fields of a dotted version: empty components skipped,
  // characters other than digits dropped (logged, 20002).
  static std::vector<std::int32_t> numericFieldsFromAppVersionNumeric(std::string_view version);

 private:
  APMIdentity(APMPersistedConfig& persistedConfig, Environment environment);
  void refreshOnQueue();
  std::uint64_t consentStatusCodeOnQueue();
  template <class F>
  auto readAfterRefresh(F&& f);

  APMPersistedConfig& persistedConfig_;
  platform::Clock& clock_;
  platform::Random& random_;
  std::shared_ptr<APMIdentitySupport> support_;
  std::function<std::optional<std::string>()> vendorIdentifierSource_;
  const bool installedFromStore_;
  const bool iOS14OrAbove_;
  std::optional<bool> idfvCollectionEnabled_;
  std::string appID_;
  std::string appVersion_;
  std::optional<std::int32_t> appVersionMajor_;
  std::optional<std::int32_t> appVersionMinor_;
  std::optional<std::int32_t> appVersionRelease_;

  // Touched only on the identity queue.
  std::optional<double> lastAppInstanceIDUpdateTimestamp_;
  std::uint64_t appleConsentStatus_ = 0;
  std::optional<std::string> resettableDeviceID_;
  bool limitedAdTracking_ = false;
  std::optional<std::string> identifierForVendorString_;
  std::optional<std::string> appIDFromVUD_;
  std::optional<std::string> appIDFromDuZod_;
  bool appIDFromVUDSet_ = false;
  bool appIDFromDuZodSet_ = false;
  std::optional<std::string> sessionStitchingToken_;
  std::int64_t lastSessionNumber_ = 0;
  bool lastIsSessionExpired_ = false;
  std::optional<double> sessionStitchingTokenExpirationTime_;
  std::optional<std::string> ephemeralAppInstanceID_;
  bool appInstanceIDReplaced_ = false;

  mutable std::mutex installationIDMutex_;
  std::optional<std::string> zavizeziInstallationID_;

  // A refresh is queued and has not started: another request adds nothing,
  // as that one reads everything afresh when it runs.
  std::atomic<bool> refreshQueued_{false};
  // When the identifiers were last read (NaN: never), for callers on other
  // threads: within the cache time a refresh would change nothing.
  std::atomic<double> lastRefreshTime_{std::numeric_limits<double>::quiet_NaN()};

  // Declared last: destroyed first, so no queued block outlives the fields.
  std::unique_ptr<platform::SerialQueue> queue_;
};

}  // namespace measurement
