/*
 * Checks how APMTCFClient turns consent keys in the standard preferences and a switch in the
 * Info.plist into a decision, a string form, a compact event parameter and a consent update. The
 * fixture writes keys, builds a client and looks at two outlets: the front controller it reports
 * to, and the suite preferences where it keeps its last seen state. The later tests swap the
 * recording front controller for one backed by APMAnalytics, so consent ranking, merging and
 * persistence take part as well. A client takes its Info.plist data when it is made, so the plist
 * has to be in place first.
 */
#include "measurement/config/APMConsentSettingsUtil.h"
#include "measurement/config/APMTCFClient.h"
#include "measurement/config/MeasurementConfigurationServices.h"

#include "measurement/engine/APMAnalytics.h"

#include "measurement/foundation/testing/MonitorFixture.h"

#include "ConfigFixture.h"
#include "InfoPlistFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace measurement::testing {
namespace {

namespace plist = platform::plist;
using Data = APMTCFData;

// Stands in for the front controller's internal-event and consent entries.
class RecordingFrontController final : public APMTCFFrontController {
 public:
  struct Event {
    // Owned strings, because the views passed to the call need not outlive it, while tests read
    // the events later.
    std::string origin;
    std::string name;
    InternalEventParameters parameters;
  };

  void logInternalEventWithOrigin(std::string_view origin, std::string_view name,
                                  const InternalEventParameters& parameters) override {
    events.push_back({std::string(origin), std::string(name), parameters});
  }
  void setConsent(const ConsentSettings& settings, std::string_view key) override {
    // Kept as received, with no validation or ranking, so tests see what the client asked for and
    // not what consent rules make of it.
    consents.emplace_back(settings, std::string(key));
  }

  std::vector<Event> events;
  std::vector<std::pair<ConsentSettings, std::string>> consents;
};

// A key and what it holds; none removes it.
using Keys = std::vector<std::pair<std::string_view, std::optional<plist::Value>>>;

// The vendor flag sits at zero-based index 754: 754 zeros put the "1" exactly there and make the
// string 755 long. A string of 754 characters ends just before it.
const std::string kVendorBitSet = std::string(754, '0') + "1";

// Applies, with every consent granted.
Keys grantedKeys() {
  // The baseline most cases start from. Each of them alters one entry, so a different outcome can
  // be put down to that entry.
  return {{Data::kAdvertiserConsentModeKey, plist::Value(1)},
          {Data::kVendorConsentsKey, plist::Value(kVendorBitSet)},
          {Data::kCmpSDKIDKey, plist::Value(300)},
          {Data::kGdprAppliesKey, plist::Value(1)},
          {Data::kPolicyVersionKey, plist::Value(4)},
          {Data::kPurposeConsentsKey, plist::Value("1111111")}};
}

Keys with(Keys keys, const Keys& changes) {
  // Changes go after the originals and set() writes in order, so the later entry for a key wins: a
  // changed policy of 3 overwrites the 4, and nullopt removes what the baseline has just written.
  keys.insert(keys.end(), changes.begin(), changes.end());
  return keys;
}

class TCFClientTest : public MonitorFixture {
 protected:
  // Starts each test with a plist that lacks the switch, which counts as enabled. Tests of the
  // switch call info() again before they make a client.
  TCFClientTest() { info(plist::Dictionary{}); }

  // The package's Info.plist holds `dictionary` and nothing else of ours.
  void info(plist::Dictionary dictionary) {
    package.reset();
    // The old plist is released above, before the new one is built. Assigning over it would
    // construct the new one first and only then destroy the old, so the two would overlap.
    dictionary.emplace("CFBundleIdentifier", "org.pellor.tests");
    package = std::make_unique<ScopedInfoPlist>(std::move(dictionary));
  }

  void set(const Keys& keys) {
    // Only touches the keys it is given; others stay from earlier calls, which is why loops over
    // cases clear the preferences first.
    for (const auto& [key, value] : keys) standard->setObject(value, key);
  }

  // A client as a fresh launch makes it: the Info.plist is read now.
  std::unique_ptr<APMTCFClient> makeClient() {
    // Every client shares the same front controller and preferences, so a second client sees what
    // the first one stored, as after a relaunch.
    return std::make_unique<APMTCFClient>(front, Data(standard, *platform::Bundle::main()), suite);
  }

  // The client's answers after reading `keys`.
  std::unique_ptr<APMTCFClient> read(const Keys& keys, bool isDMARegion = true) {
    set(keys);
    auto client = makeClient();
    client->setIsDMARegion(isDMARegion);
    // Needed before the getters are asked. Tests that call setConsentFromTCFData() skip this
    // helper, since that call picks up the current keys by itself.
    client->readTCFData();
    return client;
  }

  std::unique_ptr<ScopedInfoPlist> package;
  // The store the consent keys are read from; the suite below holds the client's own copy, against
  // which it detects changes.
  std::shared_ptr<APMUserDefaults> standard = openPreferences("");
  std::shared_ptr<APMUserDefaults> suite = openPreferences(APMTCFClient::kSuiteName);
  std::shared_ptr<RecordingFrontController> front = std::make_shared<RecordingFrontController>();
};

TEST_F(TCFClientTest, KeySetsDecideWhetherAndWhichConsentApplies) {
  struct Case {
    const char* name;
    Keys keys;
    bool applies;
    // ad storage, ad personalization, ad user data
    std::string storage = {}, personalization = {}, userData = {};
  };
  const std::string granted = "granted", denied = "denied";
  // Two UTF-16 units each: bit 754 is the "1" after 377 of them.
  std::string astral;
  for (int i = 0; i < 377; ++i) astral += "\xF0\x9F\x98\x80";
  // The cases separate two decisions. Switch, advertiser mode, gdprApplies and the vendor bit
  // settle whether the data applies at all; reals are truncated, so 1.9 counts as 1 and applies
  // while 0.5 counts as 0 and does not. Policy version and purposes then only pick granted or
  // denied: "1" leaves ad storage alone granted, "1110111" denies personalization, and policy 3
  // denies ad user data.
  const Case kCases[] = {
      {"all granted", grantedKeys(), true, granted, granted, granted},
      {"policy 3", with(grantedKeys(), {{Data::kPolicyVersionKey, plist::Value(3)}}), true, granted,
       granted, denied},
      {"no policy", with(grantedKeys(), {{Data::kPolicyVersionKey, std::nullopt}}), true, granted,
       granted, denied},
      {"purposes \"1\"", with(grantedKeys(), {{Data::kPurposeConsentsKey, plist::Value("1")}}),
       true, granted, denied, denied},
      {"purposes as a number",
       with(grantedKeys(), {{Data::kPurposeConsentsKey, plist::Value(1111111)}}), true, denied,
       denied, denied},
      {"purpose 4 off", with(grantedKeys(), {{Data::kPurposeConsentsKey, plist::Value("1110111")}}),
       true, granted, denied, granted},
      {"gdprApplies as true", with(grantedKeys(), {{Data::kGdprAppliesKey, plist::Value(true)}}),
       true, granted, granted, granted},
      {"gdprApplies 1.9", with(grantedKeys(), {{Data::kGdprAppliesKey, plist::Value(1.9)}}), true,
       granted, granted, granted},
      {"vendor bit after astral text",
       with(grantedKeys(), {{Data::kVendorConsentsKey, plist::Value(astral + "1")}}), true, granted,
       granted, granted},
      {"gdprApplies 0", with(grantedKeys(), {{Data::kGdprAppliesKey, plist::Value(0)}}), false},
      {"gdprApplies 0.5", with(grantedKeys(), {{Data::kGdprAppliesKey, plist::Value(0.5)}}), false},
      {"gdprApplies as a string", with(grantedKeys(), {{Data::kGdprAppliesKey, plist::Value("1")}}),
       false},
      {"advertiser mode 0",
       with(grantedKeys(), {{Data::kAdvertiserConsentModeKey, plist::Value(0)}}), false},
      {"vendor string one short",
       with(grantedKeys(), {{Data::kVendorConsentsKey, plist::Value(std::string(754, '1'))}}),
       false},
      {"vendor bit 'x'",
       with(grantedKeys(), {{Data::kVendorConsentsKey, plist::Value(std::string(754, '1') + "x")}}),
       false},
      {"vendor bit after multi-byte text",
       with(grantedKeys(), {{Data::kVendorConsentsKey, plist::Value(astral + "0")}}), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Without this, neighbouring cases could hide each other. gdprApplies 0 and 0.5 give the same
    // string form, so the second would match the stored one and log no event.
    suite->clearAllData();
    standard->clearAllData();
    front->events.clear();
    front->consents.clear();
    set(c.keys);
    auto client = makeClient();
    client->setConsentFromTCFData();

    EXPECT_EQ(client->shouldApplyTCFData(), c.applies);
    // A change is logged and stored whether or not it applies.
    ASSERT_EQ(front->events.size(), 1u);
    EXPECT_EQ(front->events[0].origin, "auto");
    EXPECT_EQ(front->events[0].name, "_tcf");
    EXPECT_EQ(suite->stringForKey("tcf_StringRepresentation"),
              client->stringRepresentationFromTCFData());
    // Data that does not apply must send no consent at all, which is different from sending every
    // type as denied.
    if (!c.applies) {
      EXPECT_TRUE(front->consents.empty());
      continue;
    }
    // ASSERT leaves the test on a mismatch, so the element accesses below never index an empty
    // vector.
    ASSERT_EQ(front->consents.size(), 1u);
    EXPECT_EQ(front->consents[0].second, "consent_settings_tcf");
    EXPECT_EQ(front->consents[0].first, (ConsentSettings{{"ad_storage", c.storage},
                                                         {"ad_personalization", c.personalization},
                                                         {"ad_user_data", c.userData}}));
  }
}

TEST_F(TCFClientTest, StringFormListsThePartsPresent) {
  struct Case {
    const char* name;
    Keys keys;
    std::string expected;
  };
  // Parts come in a fixed order and an absent key drops its part, while the switch is listed even
  // with no keys. Integers are held within 32 bits: 2^40 becomes 2147483647, -1e300 becomes
  // -2147483648 and NaN becomes 0.
  const Case kCases[] = {
      {"no keys", {}, "isTCFDataEnabled=1"},
      {"all", grantedKeys(),
       "isTCFDataEnabled=1,isAdvertiserConsentModeEnabled=1,cmpSDKID=300,"
       "hasDuderoInVendorConsents=1,gdprApplies=1,policyVersion=4,purposeConsents=1111111"},
      {"mode 7 as a truth value, vendor string without the bit",
       {{Data::kAdvertiserConsentModeKey, plist::Value(7)},
        {Data::kVendorConsentsKey, plist::Value("")}},
       "isTCFDataEnabled=1,isAdvertiserConsentModeEnabled=1,hasDuderoInVendorConsents=0"},
      {"numbers outside 32 bits held at its ends",
       {{Data::kCmpSDKIDKey, plist::Value(std::int64_t{1} << 40)},
        {Data::kGdprAppliesKey, plist::Value(-1e300)},
        {Data::kPolicyVersionKey, plist::Value(std::nan(""))}},
       "isTCFDataEnabled=1,cmpSDKID=2147483647,gdprApplies=-2147483648,policyVersion=0"},
      {"reals truncated",
       {{Data::kCmpSDKIDKey, plist::Value(-3.9)}},
       "isTCFDataEnabled=1,cmpSDKID=-3"},
      {"wrong types read as absent",
       {{Data::kCmpSDKIDKey, plist::Value("300")},
        {Data::kPurposeConsentsKey, plist::Value(plist::Array{})}},
       "isTCFDataEnabled=1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Keys from the case before would otherwise show up here: after "all", the mode 7 case would
    // still list cmpSDKID=300.
    standard->clearAllData();
    EXPECT_EQ(read(c.keys)->stringRepresentationFromTCFData(), c.expected);
  }
}

TEST_F(TCFClientTest, InfoPlistSwitch) {
  struct Case {
    const char* name;
    std::optional<plist::Value> value;
    bool enabled;
  };
  // Numbers count by their integer part, so 0.5 is off while 1.0 and 2 are on. Strings turn the
  // switch off whatever they say, even "YES"; only a missing entry falls back to on.
  const Case kCases[] = {
      {"absent", std::nullopt, true},
      {"string NO", plist::Value("NO"), false},
      {"string YES", plist::Value("YES"), false},
      {"number 0", plist::Value(0), false},
      {"number 2", plist::Value(2), true},
      {"false", plist::Value(false), false},
      {"true", plist::Value(true), true},
      {"real 0.5", plist::Value(0.5), false},
      {"real 1.0", plist::Value(1.0), true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    plist::Dictionary dictionary;
    if (c.value) dictionary.emplace(std::string(Data::kPlistEnabledKey), *c.value);
    // Has to come before read(), which makes the client and with it takes the switch from the
    // plist.
    info(std::move(dictionary));
    standard->clearAllData();
    auto client = read(grantedKeys());
    EXPECT_EQ(client->tcfData().isTCFDataEnabled(), c.enabled);
    // The granted keys meet every other condition, so the switch alone decides the result.
    EXPECT_EQ(client->shouldApplyTCFData(), c.enabled);
    // The comma in the prefix matters: it shows that further parts follow, so keys are still read
    // and listed while the switch is off.
    EXPECT_TRUE(client->stringRepresentationFromTCFData().starts_with(
        c.enabled ? "isTCFDataEnabled=1," : "isTCFDataEnabled=0,"));
  }
}

TEST_F(TCFClientTest, DisabledSwitchWithoutKeysIsAChangeOnFirstLook) {
  info({{std::string(Data::kPlistEnabledKey), plist::Value("NO")}});
  auto client = makeClient();
  // With the switch on, a first look without keys is no change. Switched off, the same look is
  // logged and stored, yet it sends no consent.
  client->setConsentFromTCFData();
  ASSERT_EQ(front->events.size(), 1u);
  EXPECT_EQ(suite->stringForKey("tcf_StringRepresentation"), "isTCFDataEnabled=0");
  EXPECT_EQ(suite->boolForKey("DUDERO_ANALYTICS_TCF_DATA_ENABLED"), false);
  EXPECT_TRUE(front->consents.empty());
}

TEST_F(TCFClientTest, CompactParameter) {
  struct Case {
    const char* name;
    Keys keys;
    bool isDMARegion;
    std::string expected;
  };
  // After a leading 1 come two base-64 digits for the CMP, one for the policy and one hex digit of
  // flags. CMP 300 is 4 * 64 + 44, written 4I, and digit 63 is written _. CMPs outside 0 to 4095
  // and policies outside 0 to 63 become zeros. In the flags, 1 is the DMA region, 2 gdprApplies
  // and 8 advertiser mode; 4 is set in every case here, so all together give 15, or f.
  const Case kCases[] = {
      {"CMP 300, policy 4, every flag", grantedKeys(), true, "14I4f"},
      {"CMP 4095, policy 63",
       {{Data::kCmpSDKIDKey, plist::Value(4095)}, {Data::kPolicyVersionKey, plist::Value(63)}},
       false,
       "1___4"},
      {"CMP 4096", {{Data::kCmpSDKIDKey, plist::Value(4096)}}, false, "10004"},
      {"CMP 5000", with(grantedKeys(), {{Data::kCmpSDKIDKey, plist::Value(5000)}}), true, "1004f"},
      {"CMP -1", {{Data::kCmpSDKIDKey, plist::Value(-1)}}, false, "10004"},
      {"CMP beyond 64 bits", {{Data::kCmpSDKIDKey, plist::Value(1e30)}}, false, "10004"},
      {"CMP 64.9", {{Data::kCmpSDKIDKey, plist::Value(64.9)}}, false, "11004"},
      {"policy 64", with(grantedKeys(), {{Data::kPolicyVersionKey, plist::Value(64)}}), true,
       "14I0f"},
      {"policy absent", with(grantedKeys(), {{Data::kPolicyVersionKey, std::nullopt}}), true,
       "14I0f"},
      {"policy -1", {{Data::kPolicyVersionKey, plist::Value(-1)}}, false, "10004"},
      {"no keys, DMA region", {}, true, "10005"},
      {"gdprApplies only", {{Data::kGdprAppliesKey, plist::Value(1)}}, false, "10006"},
      {"advertiser mode only",
       {{Data::kAdvertiserConsentModeKey, plist::Value(true)}},
       false,
       "1000c"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    standard->clearAllData();
    EXPECT_EQ(read(c.keys, c.isDMARegion)->tcfBundleParameterValue(), c.expected);
  }
}

TEST_F(TCFClientTest, ChangesAreLoggedStoredAndAppliedOncePerChange) {
  auto client = makeClient();
  // No keys on first look: nothing happens.
  client->setConsentFromTCFData();
  EXPECT_TRUE(front->events.empty());
  EXPECT_FALSE(suite->objectForKey("tcf_StringRepresentation"));

  set(grantedKeys());
  // Drops the 1 from the flags: 8 + 4 + 2 is 14, hence the final e in the parameter below instead
  // of f.
  client->setIsDMARegion(false);
  client->setConsentFromTCFData();
  ASSERT_EQ(front->events.size(), 1u);
  EXPECT_EQ(front->events[0].parameters,
            (InternalEventParameters{{"_tcfd", std::string("14I4e")}}));
  EXPECT_EQ(front->consents.size(), 1u);
  EXPECT_EQ(suite->boolForKey("DUDERO_ANALYTICS_TCF_DATA_ENABLED"), true);
  EXPECT_EQ(suite->numberForKey("IABTCF_EnableAdvertiserConsentMode"), plist::Value(1));
  EXPECT_EQ(suite->numberForKey("IABTCF_CmpSdkID"), plist::Value(300));
  // The whole vendor string is stored, not just the one bit taken from it.
  EXPECT_EQ(suite->stringForKey("IABTCF_VendorConsents"), kVendorBitSet);
  EXPECT_EQ(suite->numberForKey("IABTCF_gdprApplies"), plist::Value(1));
  EXPECT_EQ(suite->numberForKey("IABTCF_PolicyVersion"), plist::Value(4));
  EXPECT_EQ(suite->stringForKey("IABTCF_PurposeConsents"), "1111111");

  // The same keys again, in this launch or the next: nothing.
  client->setConsentFromTCFData();
  // The new client has no memory of the first, so its silence shows that the comparison rests on
  // the string form stored in the suite.
  makeClient()->setConsentFromTCFData();
  EXPECT_EQ(front->events.size(), 1u);
  EXPECT_EQ(front->consents.size(), 1u);

  // Keys removed: a change, and the stored copy loses them too.
  set({{Data::kCmpSDKIDKey, std::nullopt}, {Data::kPurposeConsentsKey, std::nullopt}});
  client->setConsentFromTCFData();
  EXPECT_EQ(front->events.size(), 2u);
  EXPECT_FALSE(suite->objectForKey("IABTCF_CmpSdkID"));
  EXPECT_FALSE(suite->objectForKey("IABTCF_PurposeConsents"));

  // Cleared: the next look is a change again.
  client->clearPersistedValues();
  EXPECT_FALSE(suite->objectForKey("tcf_StringRepresentation"));
  // The keys are the same as at the last look; the event comes only because there is no stored
  // string left to compare with.
  client->setConsentFromTCFData();
  EXPECT_EQ(front->events.size(), 3u);

  // A stored representation of the wrong type counts as none.
  suite->setObject(plist::Value(1), "tcf_StringRepresentation");
  client->setConsentFromTCFData();
  EXPECT_EQ(front->events.size(), 4u);
}

// The reader over the front controller's consent rules and the real consent
// state: the granted key set persists TCF consent with source 5.
class TCFAnalyticsTest : public TCFClientTest {
 protected:
  // Runs before and after each test, so consent state held by the utility does not carry over into
  // another test.
  TCFAnalyticsTest() { APMConsentSettingsUtil::resetForTesting(); }
  ~TCFAnalyticsTest() override { APMConsentSettingsUtil::resetForTesting(); }

  // Declared before analytics, which reaches it by reference through the lambda, so it is built
  // first and destroyed last.
  ConsentSettingsUtilState consent;
  APMAnalytics analytics{APMAnalytics::Environment{openPreferences(APMAnalytics::kSuiteName),
                                                   &clock,
                                                   [this]() -> ConsentState& { return consent; }}};
  APMTCFAnalyticsFrontController frontController{[this]() -> APMAnalytics& { return analytics; }};
};

TEST_F(TCFAnalyticsTest, GrantedKeySetBecomesConsentOfSourceFive) {
  std::vector<std::string> events;
  // A copy of the current hooks, so that replacing the event hook below leaves the others working.
  FoundationHooks hooks = *foundationHooks();
  hooks.logInternalEvent = [&events](std::string_view, std::string_view name,
                                     const InternalEventParameters&) { events.emplace_back(name); };
  ScopedFoundationHooks eventRoad(std::move(hooks));
  set(grantedKeys());
  // The front controller is a fixture member, so the deleter does nothing; a default one would
  // delete an object that was never allocated by itself. The fixture outlives this local client,
  // which keeps the pointer valid.
  APMTCFClient client(std::shared_ptr<APMTCFFrontController>(&frontController, [](auto*) {}),
                      Data(standard, *platform::Bundle::main()), suite);
  client.setConsentFromTCFData();

  EXPECT_EQ(events, std::vector<std::string>{"_tcf"});
  EXPECT_EQ(consent.consentSource(), 5);
  EXPECT_EQ(consent.consentSignals(), "G11-");
  EXPECT_EQ(consent.consentDiagnostics(), "17977");
  // Source 5 has to reach both the live consent state and the persisted copy.
  EXPECT_EQ(analytics.persistedConsentSource(), 5);
  EXPECT_EQ(analytics.consentSettingsTCF(), (ConsentSettings{{"ad_storage", "granted"},
                                                             {"ad_personalization", "granted"},
                                                             {"ad_user_data", "granted"}}));
}

TEST_F(TCFAnalyticsTest, ConsentEntryRefusesWhatItMustNotTake) {
  frontController.setConsent({{"ad_storage", "maybe"}, {"unknown_type", "granted"}},
                             "consent_settings_tcf");
  // An unknown value and an unknown type each leave a code, and the source stays at 100 because
  // nothing was taken. Reading the codes also drains them, so the next check sees 25043 alone.
  EXPECT_EQ(takeCodes(), (std::vector<std::int64_t>{25042, 25041}));
  EXPECT_EQ(consent.consentSource(), 100);

  frontController.setConsent({{"ad_storage", "denied"}}, "consent_settings_tcf");
  // A first-party call ranks below TCF data.
  frontController.setConsent({{"ad_storage", "granted"}}, "consent_settings");
  EXPECT_EQ(takeCodes(), (std::vector<std::int64_t>{25043}));
  EXPECT_TRUE(consent.isAdStorageDenied());
  // The public call ranks equal and merges in.
  frontController.setConsent({{"analytics_storage", "denied"}}, "consent_settings_3p");
  EXPECT_EQ(consent.consentSource(), 10);
  // Holds the merged result, not just the argument: ad_storage stays denied from the TCF call
  // although this call named only analytics_storage.
  EXPECT_EQ(analytics.consentSettings3P(),
            (ConsentSettings{{"ad_storage", "denied"}, {"analytics_storage", "denied"}}));
}

TEST_F(TCFAnalyticsTest, PersistedSettingsAreLoadedBeforeTheFirstEntry) {
  // Stored settings are the only origin of analytics_storage here. Seeing it beside the new
  // ad_storage proves that they were loaded before the first call was merged, not overwritten by
  // it.
  analytics.persistConsentSettings({{"analytics_storage", "denied"}}, 10);
  frontController.setConsent({{"ad_storage", "granted"}}, "consent_settings_tcf");
  EXPECT_EQ(consent.consentSettings(),
            (ConsentSettings{{"ad_storage", "granted"}, {"analytics_storage", "denied"}}));
  EXPECT_EQ(analytics.consentSettingsTCF(), consent.consentSettings());
}

}  // namespace
}  // namespace measurement::testing
