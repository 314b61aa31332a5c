/*
 * Checks how the app's identity is built, stored and refreshed: the app instance ID, advertising
 * and vendor identifiers, consent status, session tokens and version fields. The fixture puts a
 * small bridge over settable tracking facts into a class registry, and makeIdentity() joins it
 * with the settings, a controlled clock and the random source. A test changes facts, hook switches
 * or the clock and then asks the identity, which may refresh and store values as part of
 * answering. The settings object is passed as a raw pointer and has to outlive the identities made
 * from it.
 */
#include "measurement/foundation/APMIdentity.h"

#include "measurement/foundation/APMDefaultIdentitySupport.h"
#include "measurement/foundation/APMIdentifiers.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/LibraryVersion.h"
#include "measurement/foundation/testing/FoundationFixture.h"
#include "platform/foundation/TrackingFacts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <future>

namespace measurement {
namespace {

using platform::plist::Value;

// The hash expected in ChangedAdvertisingIDResetsTheAppInstanceID belongs to this value, so the
// two must be changed together.
constexpr const char* kAdvertisingID = "6D92078A-8246-4BA4-AE5B-76104861E7DC";
constexpr const char* kOtherAdvertisingID = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

// Stands in for the platform identity bridge that the reporters register:
// it answers from the platform's tracking facts.
class TrackingFactsBridge final : public APMIdentitySupport {
 public:
  // Keeps a reference, so the facts must outlive the bridge.
  explicit TrackingFactsBridge(platform::TrackingFacts& facts) : facts_(facts) {}
  bool hasAppDataConsentStatus() override { return facts_.values().trackingAuthorizationAvailable; }
  std::int64_t appDataConsentStatus() override {
    // Takes one snapshot, so that availability and status come from the same state. Without a
    // status the answer is -1.
    auto values = facts_.values();
    return values.trackingAuthorizationAvailable ? values.trackingAuthorizationStatus : -1;
  }
  bool hasLimitedAdTracking() override { return facts_.values().advertisingIdentifierAvailable; }
  bool limitedAdTracking() override { return !facts_.values().advertisingTrackingEnabled; }
  std::optional<std::string> resettableDeviceID() override { return facts_.values().advertisingIdentifier; }

 private:
  platform::TrackingFacts& facts_;
};

// Accepts exactly 32 digits or upper-case letters A to F, without dashes. An absent ID is not
// accepted.
bool isRandomID(const std::optional<std::string>& id) {
  return id && id->size() == 32 &&
         std::all_of(id->begin(), id->end(), [](char c) { return std::isdigit(c) || (c >= 'A' && c <= 'F'); });
}

class APMIdentityTest : public testing::FoundationFixture {
 protected:
  APMIdentityTest() {
    monitor = std::make_shared<APMMonitor>(6, APMASLLogger(&console), 110100, monitorEnvironment());
    FoundationHooks hooks;
    hooks.monitor = monitor;
    // The hooks read the switches when they are called, so a test can flip one after the identity
    // exists.
    hooks.isAnalyticsStorageDenied = [this] { return analyticsDenied.load(); };
    hooks.isAdStorageDenied = [this] { return adDenied.load(); };
    hooks.gateIDFAOnATTMASEnabled = [this] { return gate.load(); };
    hooks.adIDCacheTime = [this] { return cacheTime.load(); };
    scopedHooks = std::make_unique<ScopedFoundationHooks>(std::move(hooks));
    classes.registerClass(std::string(kPlatformIdentitySupportClass), [this] {
      // std::any matches the exact type it holds, so the pointer is cast to the interface before
      // it goes in. A pointer to TrackingFactsBridge would not be found as an APMIdentitySupport
      // pointer.
      return std::any(std::static_pointer_cast<APMIdentitySupport>(bridge));
    });
    facts.setValues(authorised(kAdvertisingID));
    config = openConfig();
  }

  // Tracking is available and authorised, which is status 3. Passing no identifier keeps that
  // status and leaves just the advertising ID empty, the setup the vendor identifier test needs.
  static platform::TrackingFacts::Values authorised(std::optional<std::string> advertisingID) {
    platform::TrackingFacts::Values values;
    values.trackingAuthorizationAvailable = true;
    values.trackingAuthorizationStatus = 3;
    values.advertisingIdentifierAvailable = true;
    values.advertisingTrackingEnabled = true;
    values.advertisingIdentifier = std::move(advertisingID);
    values.vendorIdentifier = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    return values;
  }

  // Uses the same name on every call, so opening again after closing shows what was really stored.
  std::unique_ptr<APMPersistedConfig> openConfig() {
    return openPersistedConfig("org.pellor.measurement.test", openPreferences(""));
  }

  // Null settings are allowed here, for the creation failure test. The system version flag goes
  // both to the identity support and to the environment, which have to agree.
  std::shared_ptr<APMIdentity> makeIdentity(APMPersistedConfig* settings, bool iOS14OrAbove = true) {
    APMIdentity::Environment environment;
    environment.clock = &clock;
    environment.random = &random;
    environment.classes = &classes;
    auto support = std::make_shared<APMDefaultIdentitySupport>(&classes, iOS14OrAbove);
    // The bridge answers at once; waiting for it keeps the outcome off the machine's load.
    support->setBridgeWait(std::chrono::hours(1));
    environment.identitySupport = std::move(support);
    environment.serviceInfo = platform::plist::Dictionary{{"DUDERO_APP_ID", Value("1:2:ios:3")}};
    environment.bundleIdentifier = "org.pellor.calculator";
    environment.shortVersion = "2.5";
    environment.bundleVersion = "2.5.17";
    // Copied at this point, so a test must set idfvSwitch before it makes the identity.
    environment.idfvCollectionEnabled = idfvSwitch;
    environment.iOS14OrAbove = iOS14OrAbove;
    // Reads the facts at each call, so any caching seen in a test is the identity's own.
    environment.vendorIdentifier = [this] { return facts.vendorIdentifier(); };
    return APMIdentity::make(settings, std::move(environment));
  }

  // Steps one second past a day before asking for a day's data. That moves the clock the identity
  // uses as well, so it belongs at the end of a test.
  std::optional<std::string> health() {
    clock.advance(86'401);
    return monitor->monitoringDataForDispatch(86'400, 0);
  }

  std::shared_ptr<APMMonitor> monitor;
  // Atomic, so that a hook may read the switch on another thread while the test sets it.
  std::atomic<bool> analyticsDenied = false;
  std::atomic<bool> adDenied = false;
  std::atomic<bool> gate = false;
  std::atomic<double> cacheTime = 0;
  // Empty means that no switch was given, and collection is then allowed. Only an explicit false
  // is tried as a refusal.
  std::optional<Value> idfvSwitch;
  // Declared before the bridge, whose initialiser refers to it. Members are destroyed in reverse
  // order, so the facts also go after the fixture's pointer to the bridge.
  platform::TrackingFacts facts;
  std::shared_ptr<TrackingFactsBridge> bridge = std::make_shared<TrackingFactsBridge>(facts);
  std::unique_ptr<APMPersistedConfig> config;
};

TEST_F(APMIdentityTest, CreationWithoutSettingsFailsCleanly) {
  EXPECT_EQ(makeIdentity(nullptr), nullptr);
  // Failing to create the identity returns null and records one error for the health data.
  EXPECT_EQ(health(), "1:1E_110100:Unable to create measurement identity, missing a valid persisted config instance");
}

TEST_F(APMIdentityTest, NewAppInstanceIDPersists) {
  auto identity = makeIdentity(config.get());
  auto id = config->get(settings::appInstanceID);
  EXPECT_TRUE(isRandomID(id)) << id.value_or("(none)");
  EXPECT_EQ(identity->appInstanceID(), id);
  // The identity goes before the settings it points to. Both are gone before the reopening, so the
  // same ID can come only from storage.
  identity.reset();
  config.reset();

  config = openConfig();
  EXPECT_EQ(makeIdentity(config.get())->appInstanceID(), id);

  // Denied before the stored ID is cleared, so the new identity starts with nothing and must not
  // generate or store an ID.
  analyticsDenied = true;
  config->clearValues();
  identity = makeIdentity(config.get());
  EXPECT_FALSE(config->get(settings::appInstanceID));
  EXPECT_FALSE(identity->appInstanceID());
}

TEST_F(APMIdentityTest, BundleFactsAndAppIDs) {
  auto identity = makeIdentity(config.get());
  EXPECT_EQ(identity->appID(), "org.pellor.calculator");
  EXPECT_EQ(identity->appVersion(), "2.5");
  EXPECT_EQ(identity->appVersionMajor(), 2);
  EXPECT_EQ(identity->appVersionMinor(), 5);
  // The 17 is found in the bundle version "2.5.17" alone, as the short version "2.5" has no third
  // field.
  EXPECT_EQ(identity->appVersionRelease(), 17);
  EXPECT_EQ(identity->devCertHash(), 0);
  // Until an ID is set, the one from the service info is used.
  EXPECT_EQ(identity->appIDFromVUD(), "1:2:ios:3");
  EXPECT_FALSE(identity->appIDFromDuZod());

  identity->setAppIDFromVUD("1:9:ios:9");
  // The first ID that is set stays, so this second call has no effect.
  identity->setAppIDFromVUD("1:8:ios:8");
  // An empty ID is ignored and does not take the place of the real one that follows.
  identity->setAppIDFromDuZod("");
  identity->setAppIDFromDuZod("ca-app-1");
  EXPECT_EQ(identity->appIDFromVUD(), "1:9:ios:9");
  EXPECT_EQ(identity->appIDFromDuZod(), "ca-app-1");

  EXPECT_EQ(APMIdentity::measurementLibraryVersion(), 110100);
  EXPECT_EQ(libraryVersionFromString("123"), 0);
  EXPECT_EQ(libraryVersionFromString("1234"), 1);
}

TEST_F(APMIdentityTest, NumericVersionFields) {
  using Fields = std::vector<std::int32_t>;
  // Characters that are not digits are removed from a component, so "2b" counts as 2.
  EXPECT_EQ(APMIdentity::numericFieldsFromAppVersionNumeric("1.2b.3"), (Fields{1, 2, 3}));
  // An empty component is dropped, not read as 0.
  EXPECT_EQ(APMIdentity::numericFieldsFromAppVersionNumeric("1..2"), (Fields{1, 2}));
  // A component without digits becomes 0, and one too large is capped at the 32-bit maximum.
  EXPECT_EQ(APMIdentity::numericFieldsFromAppVersionNumeric("x.99999999999"), (Fields{0, 2147483647}));
  EXPECT_EQ(APMIdentity::numericFieldsFromAppVersionNumeric(""), Fields{});
  // Each component that lost characters is reported.
  EXPECT_EQ(APMIdentity::numericFieldsFromAppVersionNumeric("a1.b2"), (Fields{1, 2}));
  // The leading 4 agrees with the four components that lost characters: 2b, x, a1 and b2. The
  // empty and the capped component add nothing.
  EXPECT_TRUE(health()->starts_with("4:1W_110100:app version numeric has non-numeric characters"));
}

// Each row sets the tracking facts and storage switches and gives the consent code and identifier
// that must result. Consent and identifier are decided separately: a denied status still yields
// the ID unless the gate is on, and denied ad storage removes the ID while the code stays as it
// was.
TEST_F(APMIdentityTest, IdentifierRefresh) {
  struct Case {
    const char* name;
    bool trackingAvailable;
    int trackingStatus;
    bool advertisingAvailable;
    std::optional<std::string> advertisingID;
    bool adStorageDenied;
    bool gated;
    bool iOS14OrAbove;
    // Statuses 1 to 3 keep their number and 0 is reported as 4. A missing or unknown status gives
    // 5, and a missing advertising service or an older system gives 6.
    std::uint64_t statusCode;
    std::optional<std::string> expectedID;
  };
  const std::string id = kAdvertisingID;
  const std::string zero = "00000000-0000-0000-0000-000000000000";
  const Case kCases[] = {
      {"authorised", true, 3, true, id, false, false, true, 3, id},
      {"not determined", true, 0, true, id, false, false, true, 4, id},
      {"restricted", true, 1, true, id, false, false, true, 1, id},
      {"denied", true, 2, true, id, false, false, true, 2, id},
      {"denied and gated", true, 2, true, id, false, true, true, 2, std::nullopt},
      {"authorised and gated", true, 3, true, id, false, true, true, 3, id},
      {"no status", false, 0, true, id, false, false, true, 5, id},
      {"status above 3", true, 7, true, id, false, false, true, 5, id},
      {"no advertising service", true, 3, false, std::nullopt, false, false, true, 6, std::nullopt},
      {"ad storage denied", true, 3, true, id, true, false, true, 3, std::nullopt},
      {"all-zero identifier", true, 3, true, zero, false, false, true, 3, std::nullopt},
      {"older system", true, 3, true, id, false, true, false, 6, id},
      {"older system, ad storage denied", true, 3, true, id, true, false, false, 6, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Removes the hash of the previous row, so each identifier is a first one and must not raise
    // the reset flag checked below.
    config->clearValues();
    platform::TrackingFacts::Values values = authorised(c.advertisingID);
    values.trackingAuthorizationAvailable = c.trackingAvailable;
    values.trackingAuthorizationStatus = c.trackingStatus;
    values.advertisingIdentifierAvailable = c.advertisingAvailable;
    facts.setValues(values);
    adDenied = c.adStorageDenied;
    gate = c.gated;

    auto identity = makeIdentity(config.get(), c.iOS14OrAbove);
    EXPECT_EQ(identity->appleConsentStatus(), c.statusCode);
    EXPECT_EQ(identity->resettableDeviceID(), c.expectedID);
    // A hash is stored exactly when there is an identifier to hash.
    EXPECT_EQ(config->get(settings::hashedResettableDeviceID).has_value(), c.expectedID.has_value());
    EXPECT_TRUE(isRandomID(config->get(settings::appInstanceID)));
    EXPECT_FALSE(config->get(settings::shouldSetLastAdvertisingIDResetUserProperty));
    if (c.adStorageDenied) {
      EXPECT_FALSE(identity->hashedResettableDeviceID());
    }
  }
}

// A different advertising ID must bring a new app instance ID, so that the two identities can't be
// joined. The test goes through an unchanged ID, a change hidden by the cache, the same change
// once the cache has run out, and an all-zero ID.
TEST_F(APMIdentityTest, ChangedAdvertisingIDResetsTheAppInstanceID) {
  auto identity = makeIdentity(config.get());
  auto firstID = config->get(settings::appInstanceID);
  // The cache time is still 0, so this reads the facts again. It finds the same ID and must not
  // reset anything.
  identity->updateIdentifiersAndWait();
  auto firstHash = config->get(settings::hashedResettableDeviceID);
  EXPECT_EQ(firstHash, "f2d1311ca5c1ecb214c19a26e9ddbad0");
  EXPECT_EQ(config->get(settings::appInstanceID), firstID);
  EXPECT_FALSE(identity->shouldSetLastAdvertisingIDResetUserProperty());

  // Within the cache time nothing is read again.
  cacheTime = 60;
  facts.setValues(authorised(kOtherAdvertisingID));
  identity->updateIdentifiersAndWait();
  EXPECT_EQ(config->get(settings::hashedResettableDeviceID), firstHash);
  EXPECT_EQ(identity->resettableDeviceID(), kAdvertisingID);

  clock.advance(61);
  // This getter performs the refresh, so it has to come before the checks of the stored hash and
  // the app instance ID.
  EXPECT_EQ(identity->resettableDeviceID(), kOtherAdvertisingID);
  EXPECT_NE(config->get(settings::hashedResettableDeviceID), firstHash);
  auto secondID = config->get(settings::appInstanceID);
  EXPECT_TRUE(isRandomID(secondID));
  EXPECT_NE(secondID, firstID);
  EXPECT_TRUE(identity->shouldSetLastAdvertisingIDResetUserProperty());
  // The flag stays up until the caller clears it.
  identity->setShouldSetLastAdvertisingIDResetUserProperty(false);
  EXPECT_FALSE(identity->shouldSetLastAdvertisingIDResetUserProperty());

  // The all-zero identifier clears the cached one and keeps the hash.
  clock.advance(61);
  facts.setValues(authorised("00000000-0000-0000-0000-000000000000"));
  EXPECT_FALSE(identity->resettableDeviceID());
  // The facts still say that tracking is enabled, yet without a usable identifier tracking counts
  // as limited.
  EXPECT_TRUE(identity->limitedAdTracking());
  EXPECT_EQ(config->get(settings::appInstanceID), secondID);
}

// The vendor identifier is offered just when there is no advertising ID, analytics storage is
// allowed and collection is not switched off. The test breaks these conditions one at a time.
TEST_F(APMIdentityTest, VendorIdentifier) {
  facts.setValues(authorised(std::nullopt));
  auto identity = makeIdentity(config.get());
  EXPECT_EQ(identity->identifierForVendor(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // Kept once read.
  auto values = facts.values();
  values.vendorIdentifier = "changed";
  facts.setValues(values);
  EXPECT_EQ(identity->identifierForVendor(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

  // Denial hides a value that was already read, so the condition is checked on each request and
  // not just at the first.
  analyticsDenied = true;
  EXPECT_FALSE(identity->identifierForVendor());
  analyticsDenied = false;
  // Analytics is allowed again, so the advertising ID is the one reason left for the empty answer.
  facts.setValues(authorised(kAdvertisingID));
  EXPECT_FALSE(identity->identifierForVendor());

  facts.setValues(authorised(std::nullopt));
  idfvSwitch = Value(false);
  // Needs a new identity, because the switch is taken over when the identity is made.
  EXPECT_FALSE(makeIdentity(config.get())->identifierForVendor());
}

// The arguments are the session number, whether the session expired, and whether there is a user
// ID. The expectations build on each other, because each call leaves a token and a session number
// that the next one is compared with.
TEST_F(APMIdentityTest, SessionStitchingToken) {
  auto identity = makeIdentity(config.get());
  auto token = identity->sessionStitchingTokenWithSessionNumber(1, false, false);
  EXPECT_TRUE(isRandomID(token));
  EXPECT_EQ(identity->sessionStitchingTokenWithSessionNumber(1, false, false), token);

  // The same session number, now expired, gets a new token at once.
  auto expired = identity->sessionStitchingTokenWithSessionNumber(1, true, false);
  EXPECT_NE(expired, token);
  // The session after an expired one keeps the token.
  EXPECT_EQ(identity->sessionStitchingTokenWithSessionNumber(2, false, false), expired);
  // Jumps from session 2 to 4. The gap breaks the chain, so the token is replaced.
  auto jumped = identity->sessionStitchingTokenWithSessionNumber(4, false, false);
  EXPECT_NE(jumped, expired);

  // Without a user ID a token lives 24 hours.
  clock.advance(86'399);
  EXPECT_EQ(identity->sessionStitchingTokenWithSessionNumber(4, false, false), jumped);
  clock.advance(1);
  auto renewed = identity->sessionStitchingTokenWithSessionNumber(4, false, false);
  EXPECT_NE(renewed, jumped);

  // A token with a user ID does not expire.
  auto withUser = identity->sessionStitchingTokenWithSessionNumber(5, false, true);
  EXPECT_NE(withUser, renewed);
  // Three days are well beyond the 24-hour limit, and the token still holds.
  clock.advance(3 * 86'400);
  EXPECT_EQ(identity->sessionStitchingTokenWithSessionNumber(5, false, true), withUser);
  identity->resetSessionStitchingToken();
  EXPECT_NE(identity->sessionStitchingTokenWithSessionNumber(5, false, true), withUser);

  analyticsDenied = true;
  EXPECT_FALSE(identity->sessionStitchingTokenWithSessionNumber(5, false, true));
}

TEST_F(APMIdentityTest, DiversionKeyAndEphemeralID) {
  auto identity = makeIdentity(config.get());
  std::string key = identity->diversionKey();
  EXPECT_EQ(key.size(), 5u);
  EXPECT_EQ(identity->diversionKey(), key);
  EXPECT_EQ(config->get(settings::diversionKey), key);
  // Written behind the identity's back. The key has to have five characters, so the stored seven
  // are rejected and replaced on the next read.
  config->set(settings::diversionKey, std::string("toolong"));
  EXPECT_NE(identity->diversionKey(), "toolong");

  std::string ephemeral = identity->ephemeralAppInstanceID();
  EXPECT_TRUE(isRandomID(ephemeral));
  EXPECT_EQ(identity->ephemeralAppInstanceID(), ephemeral);
  // The ID is stable between calls and changes only through this reset.
  identity->resetEphemeralAppInstanceID();
  EXPECT_NE(identity->ephemeralAppInstanceID(), ephemeral);

  identity->setZavizeziInstallationID("fid-1");
  EXPECT_EQ(identity->zavizeziInstallationID(), "fid-1");
}

TEST_F(APMIdentityTest, IdentifiersFacade) {
  auto shared = makeIdentity(config.get());
  // The facade gets a function and not the identity itself, so it can ask for the current one.
  APMIdentifiers identifiers([shared] { return shared; }, &random);
  EXPECT_EQ(identifiers.duderoAppID(), "1:2:ios:3");
  EXPECT_EQ(identifiers.analyticsAppID(), "1:2:ios:3");
  EXPECT_EQ(identifiers.appInstanceID(), config->get(settings::appInstanceID));
  EXPECT_EQ(identifiers.libraryVersion(), "110100");

  // Ad event IDs are decimal numbers in a string. Where they start is left open; the next one must
  // be one higher.
  std::int64_t first = std::stoll(identifiers.adEventID());
  EXPECT_EQ(std::stoll(identifiers.adEventID()), first + 1);

  identifiers.setOrigin("");
  EXPECT_EQ(identifiers.origin(), "");
  identifiers.setOrigin("fa");
  EXPECT_EQ(identifiers.origin(), "fa");

  // The running controller's identity comes first.
  auto controller = makeIdentity(config.get());
  // Gives the controller's identity an app ID of its own, so the answer shows which of the two
  // identities was asked.
  controller->setAppIDFromVUD("1:7:ios:7");
  FoundationHooks hooks;
  hooks.monitor = monitor;
  hooks.controllerIdentity = [controller] { return controller; };
  {
    // The hooks are held in a block of their own, so the controller takes part in this single
    // check.
    ScopedFoundationHooks scoped(std::move(hooks));
    EXPECT_EQ(identifiers.duderoAppID(), "1:7:ios:7");
  }

  // A provider without an identity must lead to empty answers and not to a null dereference.
  APMIdentifiers orphan([] { return std::shared_ptr<APMIdentity>(); }, &random);
  EXPECT_FALSE(orphan.analyticsAppID());
  EXPECT_FALSE(orphan.duderoAppID());
}

TEST_F(APMIdentityTest, DefaultSupportWithoutOrWithASlowBridge) {
  platform::ClassRegistry empty;
  APMDefaultIdentitySupport none(&empty);
  EXPECT_FALSE(none.hasBridge());
  EXPECT_FALSE(none.resettableDeviceID());
  EXPECT_EQ(none.appDataConsentStatus(), -1);
  EXPECT_FALSE(none.hasAppDataConsentStatus());
  // The monitor is flushed before the log is searched, so that the message about the missing
  // bridge has been written.
  monitor->flush();
  EXPECT_TRUE(logged("I-MEA044003"));

  // A bridge that does not answer in time leaves the previous identifier.
  class SlowBridge final : public APMIdentitySupport {
   public:
    bool hasAppDataConsentStatus() override { return true; }
    std::int64_t appDataConsentStatus() override { return 3; }
    bool hasLimitedAdTracking() override { return true; }
    bool limitedAdTracking() override { return false; }
    std::optional<std::string> resettableDeviceID() override {
      // Only the first call answers at once. Later ones block until the test releases them, which
      // makes the delay certain and independent of timing.
      if (calls++ == 0) return kAdvertisingID;
      release.wait();
      return kOtherAdvertisingID;
    }
    std::atomic<int> calls = 0;
    std::shared_future<void> release;
  };
  std::promise<void> release;
  auto slow = std::make_shared<SlowBridge>();
  // Has to be set before the second call, because waiting on a future without shared state is
  // undefined.
  slow->release = release.get_future().share();
  platform::ClassRegistry registry;
  registry.registerClass(std::string(kPlatformIdentitySupportClass),
                         [slow] { return std::any(std::static_pointer_cast<APMIdentitySupport>(slow)); });
  APMDefaultIdentitySupport support(&registry);
  support.setBridgeWait(std::chrono::hours(1));  // the first answer comes at once
  EXPECT_EQ(support.resettableDeviceID(), kAdvertisingID);
  // With no time to wait, the blocked second call can't answer, so the identifier from the first
  // call is returned.
  support.setBridgeWait(std::chrono::milliseconds(0));  // the second never comes in time
  EXPECT_EQ(support.resettableDeviceID(), kAdvertisingID);
  // Lets the blocked call finish before the locals are destroyed. The promise is declared before
  // the support and so destroyed after it, too late to help a teardown that waited for that call.
  release.set_value();
}

}  // namespace
}  // namespace measurement
