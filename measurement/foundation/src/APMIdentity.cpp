/*
 * Keeps the identifiers of an app installation and renews them when the advertising identifier
 * changes. State that changes is handled on one serial queue, apart from two atomics that spare
 * needless refreshes and an installation ID with its own mutex. Getters of refreshed values first
 * call updateIdentifiers, then read on the queue; setters post their change to it. refreshOnQueue
 * compares the hash of the platform's identifier with the stored hash and, on a change, replaces
 * the app instance ID under the settings' cross-process exclusion. Denied storage consent makes
 * the app instance ID and the hash read as missing.
 */
#include "measurement/foundation/APMIdentity.h"

#include "measurement/foundation/APMDefaultIdentitySupport.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/APMStringAdditions.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/FoundationHooks.h"
#include "measurement/foundation/LibraryVersion.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Random.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <utility>

namespace measurement {

namespace {

constexpr std::string_view kQueueLabel = "APMIdentityWorkerQueue";
// One day, counted from the token's creation; it applies only to tokens made while no user ID was
// available.
constexpr double kTokenLifetimeSeconds = 86'400;
// A stored diversion key of any other length is replaced, so changing this number renews the keys
// already stored.
constexpr std::size_t kDiversionKeyLength = 5;

// Tracking-authorisation status codes.
constexpr std::uint64_t kStatusRestricted = 1;
constexpr std::uint64_t kStatusDenied = 2;
constexpr std::uint64_t kStatusAuthorized = 3;
constexpr std::uint64_t kStatusNotDetermined = 4;
constexpr std::uint64_t kStatusUnknown = 5;
constexpr std::uint64_t kStatusNoAdvertisingService = 6;

bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

// Without a persisted config there is nowhere to keep the identifiers, so the result is null and
// callers must check for it.
std::shared_ptr<APMIdentity> APMIdentity::make(APMPersistedConfig* persistedConfig, Environment environment) {
  if (!persistedConfig) {
    currentMonitor()->logWithLevel(2, 20004,
                                   "Unable to create measurement identity, missing a valid persisted config instance");
    return nullptr;
  }
  return std::shared_ptr<APMIdentity>(new APMIdentity(*persistedConfig, std::move(environment)));
}

std::shared_ptr<APMIdentity> APMIdentity::sharedInstance() {
  // Built on the first call and kept for the life of the process. A null result is kept too: later
  // calls log again and do not retry.
  static auto* shared =
      new std::shared_ptr<APMIdentity>(make(APMPersistedConfig::sharedInstance(), APMIdentityEnvironment::standard()));
  if (!*shared) currentMonitor()->logWithLevel(2, 20003, "Identity's shared instance is nil");
  return *shared;
}

APMIdentity::APMIdentity(APMPersistedConfig& persistedConfig, Environment environment)
    : persistedConfig_(persistedConfig),
      clock_(environment.clock ? *environment.clock : platform::SystemClock::shared()),
      random_(environment.random ? *environment.random : platform::SystemRandom::shared()),
      support_(environment.identitySupport ? environment.identitySupport : APMDefaultIdentitySupport::sharedInstance()),
      vendorIdentifierSource_(std::move(environment.vendorIdentifier)),
      installedFromStore_(environment.installedFromStore),
      iOS14OrAbove_(environment.iOS14OrAbove),
      appID_(std::move(environment.bundleIdentifier)),
      appVersion_(std::move(environment.shortVersion)) {
  platform::QueueOptions options;
  options.clock = &clock_;
  queue_ = std::make_unique<platform::SerialQueue>(std::string(kQueueLabel), options);
  auto monitor = currentMonitor();

  if (environment.serviceInfo && !environment.serviceInfo->empty()) {
    auto text = [&](std::string_view key) -> std::optional<std::string> {
      // A key that is absent, or whose value is not a string, gives nullopt.
      auto it = environment.serviceInfo->find(key);
      if (it == environment.serviceInfo->end() || !it->second.string()) return std::nullopt;
      return *it->second.string();
    };
    // These values leave the "set" flags alone, so the first setAppIDFromVUD or setAppIDFromDuZod
    // call can still replace them.
    appIDFromVUD_ = text(kServiceInfoAppIDKey);
    appIDFromDuZod_ = text(kServiceInfoDuZodAppIDKey);
  }
  const platform::ClassRegistry& classes =
      environment.classes ? *environment.classes : platform::ClassRegistry::shared();
  if (classes.classExists(kPublicFacadeClass) && !nonEmpty(appIDFromVUD_)) {
    monitor->logWithLevel(0, 20006,
                          "Dudero App ID from DuderoService-Info.plist is empty. Please, define DUDERO_APP_ID in "
                          "DuderoService-Info.plist for Analytics to work reliably. See " +
                              std::string(kDocumentationLink));
  }
  // A missing or non-numeric setting leaves the optional empty, which identifierForVendor treats
  // as permission; only an explicit zero forbids collection.
  if (environment.idfvCollectionEnabled && environment.idfvCollectionEnabled->isNumber()) {
    idfvCollectionEnabled_ = *environment.idfvCollectionEnabled->number() != 0;
    monitor->logWithLevel(7, 20009,
                          std::string(kIDFVCollectionEnabledKey) + " = " + (*idfvCollectionEnabled_ ? "YES" : "NO"));
  }
  // "12.3.4" gives major 12, minor 3 and release 4; "12.3" leaves the release field untouched.
  auto fields = numericFieldsFromAppVersionNumeric(environment.bundleVersion);
  if (fields.size() > 0) appVersionMajor_ = fields[0];
  if (fields.size() > 1) appVersionMinor_ = fields[1];
  if (fields.size() > 2) appVersionRelease_ = fields[2];

  if (!nonEmpty(persistedConfig_.get(settings::appInstanceID)) && !isAnalyticsStorageDenied()) {
    // One for every process that starts on these settings together.
    persistedConfig_.exclusively([&] {
      // Checked again inside the exclusion, because another process may have stored an ID since
      // the check above; without this the later one would overwrite it.
      if (!nonEmpty(persistedConfig_.get(settings::appInstanceID)))
        persistedConfig_.set(settings::appInstanceID, randomAppInstanceID(random_));
    });
  }
}

// Queued blocks capture this, so the queue goes first, before the members those blocks use are
// destroyed.
APMIdentity::~APMIdentity() { queue_.reset(); }

template <class F>
auto APMIdentity::readAfterRefresh(F&& f) {
  // A refresh queued by this call stands ahead of f on the same serial queue, so f reads the
  // refreshed values.
  updateIdentifiers();
  return queue_->sync(std::forward<F>(f));
}

std::uint64_t APMIdentity::appleConsentStatus() {
  return readAfterRefresh([&] { return appleConsentStatus_; });
}

bool APMIdentity::limitedAdTracking() {
  return readAfterRefresh([&] { return limitedAdTracking_; });
}

bool APMIdentity::hasLimitedAdTracking() {
  return readAfterRefresh([&] { return support_->hasLimitedAdTracking(); });
}

std::optional<std::string> APMIdentity::resettableDeviceID() {
  return readAfterRefresh([&] { return resettableDeviceID_; });
}

std::optional<std::string> APMIdentity::appInstanceID() {
  // Consent is checked first, so a denied read neither starts a refresh nor waits for the queue.
  if (isAnalyticsStorageDenied()) return std::nullopt;
  return readAfterRefresh([&] { return persistedConfig_.get(settings::appInstanceID); });
}

bool APMIdentity::takeAppInstanceIDReplaced() {
  // Reads and clears the flag in one queued step, so one replacement is reported to one caller.
  // refreshOnQueue raises it only when an existing ID was replaced, not when a first one was made.
  return queue_->sync([&] { return std::exchange(appInstanceIDReplaced_, false); });
}

void APMIdentity::setAppInstanceID(std::string appInstanceID) {
  // Returns before the value is stored; a later read through the queue still sees it, since blocks
  // run in order. It does not raise appInstanceIDReplaced_.
  queue_->async([this, id = std::move(appInstanceID)] { persistedConfig_.set(settings::appInstanceID, id); });
}

std::optional<std::string> APMIdentity::hashedResettableDeviceID() {
  if (isAdStorageDenied()) return std::nullopt;
  return readAfterRefresh([&] { return persistedConfig_.get(settings::hashedResettableDeviceID); });
}

std::optional<std::string> APMIdentity::appIDFromVUD() {
  return queue_->sync([&] { return appIDFromVUD_; });
}

std::optional<std::string> APMIdentity::appIDFromDuZod() {
  return queue_->sync([&] { return appIDFromDuZod_; });
}

void APMIdentity::setAppIDFromVUD(std::string_view appID) {
  if (appID.empty()) {
    currentMonitor()->logWithLevel(2, 20005, "Cannot set empty Dudero App ID");
    return;
  }
  queue_->async([this, id = std::string(appID)] {
    // The first non-empty ID set by a call wins and later ones are ignored without a log line. The
    // flag is tested on the queue, so racing callers are decided by their order there.
    if (appIDFromVUDSet_) return;
    appIDFromVUDSet_ = true;
    appIDFromVUD_ = id;
  });
}

void APMIdentity::setAppIDFromDuZod(std::string_view appID) {
  if (appID.empty()) {
    currentMonitor()->logWithLevel(2, 20007, "Cannot set empty DuZod App ID");
    return;
  }
  queue_->async([this, id = std::string(appID)] {
    if (appIDFromDuZodSet_) return;
    appIDFromDuZodSet_ = true;
    appIDFromDuZod_ = id;
  });
}

std::optional<std::string> APMIdentity::identifierForVendor() {
  // The vendor identifier only stands in for a missing advertising identifier; when there is one,
  // nothing is returned. This call also brings the advertising identifier up to date before the
  // decision.
  if (!isAbsentIdentifier(resettableDeviceID())) return std::nullopt;
  // Comparing the optional with false is true only for a stored false, so an unset value lets the
  // call go on.
  if (idfvCollectionEnabled_ == false || isAnalyticsStorageDenied()) return std::nullopt;
  if (auto cached = queue_->sync([&] { return identifierForVendorString_; })) return cached;
  // A platform fact read on the caller's thread: it never waits on a queue.
  auto identifier = vendorIdentifierSource_ ? vendorIdentifierSource_() : std::nullopt;
  if (identifier) {
    // Only a found identifier is cached, so a missing one is asked for again on the next call.
    queue_->async([this, identifier] { identifierForVendorString_ = identifier; });
  }
  return identifier;
}

void APMIdentity::updateIdentifiers() {
  // Asked before every stored event: while the identifiers read last are
  // fresh, the refresh would return at once, so it is not queued at all.
  const double last = lastRefreshTime_.load();
  const double now = clock_.now();
  // The first comparison catches a clock that was set back: a refresh time in the future would
  // otherwise look fresh until the clock caught up. A missing app instance ID also forces a
  // refresh, since that is where a new one is made.
  if (last <= now && now - last < adIDCacheTime() &&
      nonEmpty(persistedConfig_.get(settings::appInstanceID))) {
    return;
  }
  // One refresh waits at a time. The flag is cleared before the refresh runs, so a call made
  // during it can queue another instead of being lost.
  if (refreshQueued_.exchange(true)) return;
  queue_->async([this] {
    refreshQueued_ = false;
    refreshOnQueue();
  });
}

// Waits even when no refresh was due, so work queued earlier has finished too.
void APMIdentity::updateIdentifiersAndWait() {
  updateIdentifiers();
  waitForQueuedWork();
}

std::uint64_t APMIdentity::consentStatusCodeOnQueue() {
  if (!support_->hasLimitedAdTracking()) return kStatusNoAdvertisingService;
  if (!support_->hasAppDataConsentStatus()) return kStatusUnknown;
  // The support's raw status is renumbered: 0 becomes 4, while 1, 2 and 3 keep their numbers. An
  // unexpected value is reported as unknown, and a support without ad tracking information never
  // gets this far.
  switch (support_->appDataConsentStatus()) {
    case 0:
      return kStatusNotDetermined;
    case 1:
      return kStatusRestricted;
    case 2:
      return kStatusDenied;
    case 3:
      return kStatusAuthorized;
    default:
      return kStatusUnknown;
  }
}

void APMIdentity::refreshOnQueue() {
  double now = clock_.now();
  auto persistedID = persistedConfig_.get(settings::appInstanceID);
  // Tested again on the queue, because a refresh that ran while this one waited may have done the
  // work already.
  if (nonEmpty(persistedID) && lastAppInstanceIDUpdateTimestamp_ && *lastAppInstanceIDUpdateTimestamp_ <= now &&
      now - *lastAppInstanceIDUpdateTimestamp_ < adIDCacheTime()) {
    return;
  }

  // A missing app instance ID is reason enough to write, even if the advertising identifier has
  // not changed.
  bool mustWrite = !nonEmpty(persistedID);
  auto persistedHash = persistedConfig_.get(settings::hashedResettableDeviceID);
  // Starts from the identifier of the last refresh, which stands unless a branch below replaces or
  // clears it.
  std::optional<std::string> cached = resettableDeviceID_;
  bool limited = support_->limitedAdTracking();
  bool adDenied = isAdStorageDenied();

  std::uint64_t status = kStatusNoAdvertisingService;
  std::optional<std::string> identifier;
  if (iOS14OrAbove_) {
    status = consentStatusCodeOnQueue();
    if (adDenied) {
      cached.reset();
    } else if (status == kStatusAuthorized || !gateIDFAOnATTMASEnabled()) {
      identifier = support_->resettableDeviceID();
    }
  } else if (adDenied) {
    cached.reset();
  } else {
    identifier = support_->resettableDeviceID();
  }

  std::optional<std::string> newHash;
  std::optional<std::string> newAppInstanceID;
  if (!isAbsentIdentifier(identifier)) {
    cached = identifier;
    // Identifiers are UUID text; one that is not UTF-8 has no hash and changes nothing.
    std::optional<std::string> hash = apm_MD5String(*identifier);
    // A changed hash replaces the app instance ID only if an earlier hash was stored. With stored
    // hash h1 and new hash h2, both a new ID and h2 are prepared; with no stored hash, h2 is
    // prepared and the existing ID stays.
    if (hash && *hash != persistedHash.value_or("")) {
      if (nonEmpty(persistedHash)) {
        // The advertising identifier was reset: so is the installation's.
        newAppInstanceID = randomAppInstanceID(random_);
        persistedConfig_.set(settings::shouldSetLastAdvertisingIDResetUserProperty, true);
      }
      newHash = hash;
      mustWrite = true;
    }
  } else if (identifier && *identifier == kZeroIdentifier) {
    cached.reset();
  }

  if (mustWrite) {
    persistedConfig_.exclusively([&] {
      // Another process on these settings may have made the same change
      // first: its identifiers stand.
      const auto storedID = persistedConfig_.get(settings::appInstanceID);
      // The values read at the top may be out of date by now. If the stored hash already equals
      // the new one, the ID made here is dropped in favour of the stored one, so both processes
      // end up with the same ID.
      if (newHash && persistedConfig_.get(settings::hashedResettableDeviceID) == newHash) {
        newHash.reset();
        if (nonEmpty(storedID)) newAppInstanceID.reset();
      }
      if (!isAnalyticsStorageDenied()) {
        // Covers a missing ID without a changed hash. When analytics storage is denied, no ID is
        // written, but the hash below may still be.
        if (!newAppInstanceID && !nonEmpty(storedID)) newAppInstanceID = randomAppInstanceID(random_);
        if (newAppInstanceID) persistedConfig_.set(settings::appInstanceID, *newAppInstanceID);
        // Only the replacement of a non-empty ID is reported through takeAppInstanceIDReplaced.
        if (newAppInstanceID && nonEmpty(storedID)) appInstanceIDReplaced_ = true;
      }
      if (!adDenied && newHash) persistedConfig_.set(settings::hashedResettableDeviceID, *newHash);
    });
  }

  // Set even when nothing was written, which starts a new cache period. The optional is the
  // queue's own copy; lastRefreshTime_ is the atomic one that updateIdentifiers reads on the
  // caller's thread.
  lastAppInstanceIDUpdateTimestamp_ = now;
  lastRefreshTime_ = now;
  limitedAdTracking_ = limited;
  resettableDeviceID_ = cached;
  appleConsentStatus_ = status;
}

bool APMIdentity::shouldSetLastAdvertisingIDResetUserProperty() {
  return queue_->sync([&] { return persistedConfig_.get(settings::shouldSetLastAdvertisingIDResetUserProperty); });
}

void APMIdentity::setShouldSetLastAdvertisingIDResetUserProperty(bool value) {
  queue_->async(
      [this, value] { persistedConfig_.set(settings::shouldSetLastAdvertisingIDResetUserProperty, value); });
}

std::optional<std::string> APMIdentity::sessionStitchingTokenWithSessionNumber(std::int64_t sessionNumber,
                                                                               bool sessionExpired,
                                                                               bool userIDAvailable) {
  if (isAnalyticsStorageDenied()) return std::nullopt;
  return queue_->sync([&]() -> std::optional<std::string> {
    // The token outlives a call only if number and expiry are unchanged, or if an expired session
    // is followed by the next, active one. After (5, expired), (6, active) keeps the token; after
    // (5, active), (6, active) gets a new one.
    bool sameSession = sessionNumber == lastSessionNumber_ && sessionExpired == lastIsSessionExpired_;
    // The limit check comes first, so adding 1 cannot overflow a signed integer.
    bool resumedAfterExpiry = lastSessionNumber_ != std::numeric_limits<std::int64_t>::max() &&
                              sessionNumber == lastSessionNumber_ + 1 && lastIsSessionExpired_ && !sessionExpired;
    if (!sameSession && !resumedAfterExpiry) {
      sessionStitchingToken_.reset();
      sessionStitchingTokenExpirationTime_.reset();
    }
    lastSessionNumber_ = sessionNumber;
    lastIsSessionExpired_ = sessionExpired;

    double now = clock_.now();
    // Expiry counts only while no user ID is available. A token made at 1,000 expires at 87,400,
    // and a call at exactly 87,400 already replaces it.
    if (!userIDAvailable && sessionStitchingTokenExpirationTime_ && *sessionStitchingTokenExpirationTime_ <= now) {
      sessionStitchingToken_.reset();
    }
    if (!sessionStitchingToken_) {
      sessionStitchingToken_ = randomAppInstanceID(random_);
      if (userIDAvailable) {
        // A token made with a user ID has no expiry time, so it lasts until the session changes or
        // it is reset, even if later calls come without a user ID.
        sessionStitchingTokenExpirationTime_.reset();
      } else {
        sessionStitchingTokenExpirationTime_ = now + kTokenLifetimeSeconds;
      }
    }
    return sessionStitchingToken_;
  });
}

void APMIdentity::resetSessionStitchingToken() {
  queue_->async([this] {
    sessionStitchingToken_.reset();
    sessionStitchingTokenExpirationTime_.reset();
  });
}

std::string APMIdentity::diversionKey() {
  return queue_->sync([&] {
    auto key = persistedConfig_.get(settings::diversionKey);
    if (key && key->size() == kDiversionKeyLength) return *key;
    // Five hexadecimal characters of a fresh ID. The fixed version digit comes thirteenth, so it
    // is not among them.
    std::string fresh = randomAppInstanceID(random_).substr(0, kDiversionKeyLength);
    persistedConfig_.set(settings::diversionKey, fresh);
    return fresh;
  });
}

std::string APMIdentity::ephemeralAppInstanceID() {
  return queue_->sync([&] {
    // Made on first use and held only in memory: it lasts until it is reset or this object goes
    // away.
    if (!ephemeralAppInstanceID_) ephemeralAppInstanceID_ = randomAppInstanceID(random_);
    return *ephemeralAppInstanceID_;
  });
}

void APMIdentity::resetEphemeralAppInstanceID() {
  queue_->async([this] { ephemeralAppInstanceID_.reset(); });
}

std::optional<std::string> APMIdentity::zavizeziInstallationID() const {
  // Guarded by a mutex, not the queue, so a caller never waits for a refresh to get it.
  std::lock_guard lock(installationIDMutex_);
  return zavizeziInstallationID_;
}

void APMIdentity::setZavizeziInstallationID(std::optional<std::string> installationID) {
  std::lock_guard lock(installationIDMutex_);
  zavizeziInstallationID_ = std::move(installationID);
}

void APMIdentity::waitForQueuedWork() {
  // An empty block on a serial queue returns only after the blocks queued before it have run.
  queue_->sync([] {});
}

std::string APMIdentity::randomAppInstanceID(platform::Random& random) {
  // Sixteen bytes become 32 uppercase hexadecimal digits without hyphens.
  auto bytes = random.bytes(16);
  // A version 4, variant 1 UUID.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // Keeps the low six bits and sets the top two to 10, so 0xFF becomes 0xBF and the digit at this
  // place is 8, 9, A or B.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text;
}

std::int64_t APMIdentity::measurementLibraryVersion() { return measurement::measurementLibraryVersion(); }

// Empty components are skipped, so "1..3" gives 1 and 3, with 3 in second place. Other characters
// are dropped after a log line: "2b" gives 2, and "beta" gives 0 because a component without
// digits still counts.
std::vector<std::int32_t> APMIdentity::numericFieldsFromAppVersionNumeric(std::string_view version) {
  std::vector<std::int32_t> fields;
  std::size_t start = 0;
  while (start <= version.size()) {
    std::size_t dot = version.find('.', start);
    // The last component runs to the end of the text; start then passes the size and ends the
    // loop.
    if (dot == std::string_view::npos) dot = version.size();
    std::string_view component = version.substr(start, dot - start);
    start = dot + 1;
    if (component.empty()) continue;
    std::string digits;
    for (char c : component) {
      // isdigit is undefined for negative values, hence the cast for bytes above 127.
      if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    }
    if (digits.size() != component.size()) {
      currentMonitor()->logWithLevel(5, 20002, "app version numeric has non-numeric characters");
    }
    // Like a plain integer reading: too many digits hold at the 32-bit limit.
    std::int64_t number = 0;
    for (char c : digits) {
      number = number * 10 + (c - '0');
      // Checked after each digit, so the 64-bit number cannot overflow: "4294967296" stops at
      // 2,147,483,647.
      if (number > std::numeric_limits<std::int32_t>::max()) {
        number = std::numeric_limits<std::int32_t>::max();
        break;
      }
    }
    fields.push_back(static_cast<std::int32_t>(number));
  }
  return fields;
}

}  // namespace measurement
