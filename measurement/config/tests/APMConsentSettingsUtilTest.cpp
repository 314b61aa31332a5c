/*
 * Checks the consent state behind APMConsentSettingsUtil, which is static and so shared by
 * whatever runs in the process. That state holds current settings with a numeric source, and
 * default, delegated and regional dictionaries. The tests fill it through the setters and read
 * back what is derived from it: denial answers, two short code strings and a description. Case
 * tables carry many of the rules, so a row is the place to look up what a combination gives. Later
 * tests add threads, calls from the util's own queue, the ConsentState interface that passes only
 * strings, and the choice made at start-up from the Info.plist.
 */
#include "measurement/config/APMConsentSettingsUtil.h"
#include "measurement/config/MeasurementConfigurationServices.h"

#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/APMMeasurement.h"

#include "measurement/foundation/testing/MonitorFixture.h"

#include "InfoPlistFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace measurement::testing {
namespace {

namespace plist = platform::plist;
using Util = APMConsentSettingsUtil;

// Every test starts from the state of a fresh process and leaves it so.
class ConsentSettingsTest : public ::testing::Test {
 protected:
  // The state is static, so a new fixture object brings no new state with it; each side of a test
  // needs its own reset.
  ConsentSettingsTest() { Util::resetForTesting(); }
  ~ConsentSettingsTest() override { Util::resetForTesting(); }
};

// An absent dictionary, which optional keeps apart from an empty one. In the
// AdUserDataAndDiagnostics table an absent current value skips the merge altogether, so no source
// is set either.
std::optional<plist::Dictionary> none() {
  return std::nullopt;
}

// The baseline for the code strings. In consentSignals() index 2 belongs to ad_storage and index 3
// to analytics_storage: '-' is unset, '1' granted, '0' denied. In consentDiagnostics() indexes 1
// to 4 belong to ad_storage, analytics_storage, ad_user_data and ad_personalization, and 9 means
// that the type has no origin on record.
TEST_F(ConsentSettingsTest, NothingSetDeniesNothingAndReportsNoValues) {
  EXPECT_EQ(Util::consentSource(), 100);
  EXPECT_EQ(Util::version(), 1);
  EXPECT_FALSE(Util::consentSettings());
  EXPECT_FALSE(Util::isAdStorageDenied());
  EXPECT_FALSE(Util::isAnalyticsStorageDenied());
  EXPECT_FALSE(Util::isAdUserDataDenied());
  // Personalization has three answers, so this is an empty optional; the denial checks above turn
  // a missing value into "not denied".
  EXPECT_FALSE(Util::adPersonalization());
  EXPECT_EQ(Util::consentSignals(), "G1--");
  EXPECT_EQ(Util::consentDiagnostics(), "19999");
  EXPECT_EQ(Util::description(), "ad_storage is granted. analytics_storage is granted.");
  EXPECT_EQ(Util::serialQueue().label(), "APMConsentSettingsUtilQueue");
}

// A lower number has the higher priority, except that 5 and 10 share one rank. The "higher" check
// is also true at equal priority: with 5 current, 10 gives true for both, while 20 gives false for
// both.
TEST_F(ConsentSettingsTest, SourcePriority) {
  struct Case {
    int current;
    int source;
    bool higher;
    bool equal;
  };
  // The row {20, 7} shows that a number no other row uses is still ranked by its value: 7 comes
  // before 20.
  const Case kCases[] = {
      {5, 10, true, true},     {10, 5, true, true},    {10, 10, true, true},
      {10, 20, false, false},  {10, 30, false, false}, {10, 40, false, false},
      {30, 5, true, false},    {30, 20, true, false},  {30, 30, true, true},
      {30, 40, false, false},  {5, 20, false, false},  {100, 5, true, false},
      {100, 40, true, false},  {100, 100, true, true}, {20, 7, true, false},
      {40, 100, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.current) + " <- " + std::to_string(c.source));
    Util::setConsentSource(c.current);
    EXPECT_EQ(Util::isConsentSourceHigherPriority(c.source), c.higher);
    EXPECT_EQ(Util::isConsentSourceEqualPriority(c.source), c.equal);
  }
}

// A current value beats the default, and so does a delegation whose target has a value. A policy
// value is resolved by the regional dictionary and counts as denied when there is no entry. Index
// 3 of the diagnostics tells which way was taken: 8 for a policy, 5 for a current value from
// source 10, 2 for a delegation, 1 for a default.
TEST_F(ConsentSettingsTest, AdUserDataAndDiagnostics) {
  struct Case {
    const char* name;
    std::optional<plist::Dictionary> current;  // merged with source 10
    std::optional<plist::Dictionary> defaults;
    std::optional<plist::Dictionary> delegated;
    std::optional<plist::Dictionary> regional;
    bool adUserDataDenied;
    const char* diagnostics;
  };
  // In "delegated to a denied type" ad_user_data points at ad_storage, which is denied, so the
  // answer is denied. Its string 15929 has 5 for ad_storage from source 10, 9 for the unset
  // analytics_storage, 2 for the delegated ad_user_data and 9 for ad_personalization. When the
  // target is unset the default decides, yet the code stays 2.
  const Case kCases[] = {
      {"policy with a regional grant", plist::Dictionary{{"ad_user_data", "eu_consent_policy"}},
       none(), none(), plist::Dictionary{{"ad_user_data", "granted"}}, false, "19989"},
      {"policy without a regional default",
       plist::Dictionary{{"ad_user_data", "EU_Consent_Policy"}}, none(), none(), none(), true,
       "19989"},
      {"delegated to a denied type", plist::Dictionary{{"ad_storage", "denied"}}, none(),
       plist::Dictionary{{"ad_user_data", "ad_storage"}}, none(), true, "15929"},
      {"delegated to a granted type over a denying default",
       plist::Dictionary{{"ad_storage", "granted"}}, plist::Dictionary{{"ad_user_data", "denied"}},
       plist::Dictionary{{"ad_user_data", "ad_storage"}}, none(), false, "15929"},
      {"delegation target unset, default denies", none(),
       plist::Dictionary{{"ad_user_data", "denied"}},
       plist::Dictionary{{"ad_user_data", "ad_storage"}}, none(), true, "19929"},
      {"delegation target unset, no default", none(), none(),
       plist::Dictionary{{"ad_user_data", "ad_storage"}}, none(), false, "19929"},
      {"default alone", none(), plist::Dictionary{{"ad_user_data", "denied"}}, none(), none(), true,
       "19919"},
      {"storage default gives no code", none(), plist::Dictionary{{"analytics_storage", "denied"}},
       none(), none(), false, "19999"},
      {"personalization default", none(), plist::Dictionary{{"ad_personalization", "denied"}},
       none(), none(), false, "19991"},
      {"upper-case status", plist::Dictionary{{"ad_user_data", "DENIED"}}, none(), none(), none(),
       true, "19959"},
      {"current value beats the default", plist::Dictionary{{"ad_user_data", "granted"}},
       plist::Dictionary{{"ad_user_data", "denied"}}, none(), none(), false, "19959"},
      {"value of another kind", plist::Dictionary{{"ad_user_data", plist::Value(true)}}, none(),
       none(), none(), false, "19959"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Needed because updateSettings() merges: without it, ad_storage from the delegation rows
    // would still be there in later rows and change their codes.
    Util::clearAllSettings();
    if (c.current) Util::updateSettings(*c.current, 10);
    Util::setDefaultSettings(c.defaults);
    Util::setDelegatedSettings(c.delegated);
    Util::setRegionalDefaults(c.regional);
    EXPECT_EQ(Util::isAdUserDataDenied(), c.adUserDataDenied);
    // The argument is the opposite of the present answer, so a change has to be reported in each
    // row.
    EXPECT_EQ(Util::didAdUserDataConsentChange(!c.adUserDataDenied), true);
    EXPECT_EQ(Util::consentDiagnostics(), c.diagnostics);
  }
}

// ad_personalization follows the same policy and default rules as ad_user_data, but an unknown
// status such as "maybe" gives no answer at all. The storage types take only granted and denied,
// whatever the letter case; a policy value leaves them unset.
TEST_F(ConsentSettingsTest, AdPersonalizationAndStorage) {
  struct Case {
    const char* name;
    std::optional<plist::Dictionary> current;
    std::optional<plist::Dictionary> defaults;
    std::optional<plist::Dictionary> regional;
    std::optional<bool> adPersonalization;
    const char* signals;
  };
  // The row with both storage types reads G101: 0 for the denied ad_storage, then 1 for the
  // granted analytics_storage. In the other rows neither type has a usable status, so both places
  // hold '-'.
  const Case kCases[] = {
      {"granted", plist::Dictionary{{"ad_personalization", "granted"}}, none(), none(), true,
       "G1--"},
      {"policy, regional grant", plist::Dictionary{{"ad_personalization", "eu_consent_policy"}},
       none(), plist::Dictionary{{"ad_personalization", "Granted"}}, true, "G1--"},
      {"policy, no regional", plist::Dictionary{{"ad_personalization", "eu_consent_policy"}},
       none(), none(), false, "G1--"},
      {"default decides", none(), plist::Dictionary{{"ad_personalization", "denied"}}, none(),
       false, "G1--"},
      {"unknown status", plist::Dictionary{{"ad_personalization", "maybe"}}, none(), none(),
       std::nullopt, "G1--"},
      {"storage denied and granted",
       plist::Dictionary{{"ad_storage", "DENIED"}, {"analytics_storage", "granted"}}, none(),
       none(), std::nullopt, "G101"},
      {"storage policy is no status", plist::Dictionary{{"ad_storage", "eu_consent_policy"}},
       none(), none(), std::nullopt, "G1--"},
      // Defaults never reach the storage answers.
      {"storage defaults", none(),
       plist::Dictionary{{"ad_storage", "denied"}, {"analytics_storage", "denied"}}, none(),
       std::nullopt, "G1--"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Util::clearAllSettings();
    Util::setConsentSettings(c.current);
    Util::setDefaultSettings(c.defaults);
    Util::setRegionalDefaults(c.regional);
    EXPECT_EQ(Util::adPersonalization(), c.adPersonalization);
    EXPECT_EQ(Util::consentSignals(), c.signals);
    // The expected denial is read out of the signals text, so a row cannot state the two
    // differently. A '-' counts as not denied.
    EXPECT_EQ(Util::isAdStorageDenied(), c.signals[2] == '0');
    EXPECT_EQ(Util::isAnalyticsStorageDenied(), c.signals[3] == '0');
  }
}

TEST_F(ConsentSettingsTest, SourceChangesRefreshTheCodes) {
  // No source comes with these settings, so it is still 100, whose code is 0; index 2 therefore
  // goes from 9 to 0. Setting the source to 20 then makes it 3.
  Util::setConsentSettings(plist::Dictionary{{"analytics_storage", "denied"}});
  EXPECT_EQ(Util::consentDiagnostics(), "19099");  // settings alone keep the code
  Util::setConsentSource(20);
  EXPECT_EQ(Util::consentDiagnostics(), "19399");

  // Only analytics_storage has a value here, so index 2 is the one that follows the source.
  // Sources 10 and 30 share code 5 although their priorities differ, so the source cannot be read
  // back from the code. The number 17 ends up at 0, just like 100.
  const std::pair<int, char> kCodes[] = {{5, '7'},  {10, '5'},  {30, '5'},
                                         {40, '4'}, {100, '0'}, {17, '0'}};
  for (const auto& [source, code] : kCodes) {
    SCOPED_TRACE(source);
    Util::setConsentSource(source);
    EXPECT_EQ(Util::consentDiagnostics()[2], code);
  }

  // Merging gives only the merged types the new source's code.
  Util::setConsentSource(20);
  // The string is 19399 before this call. The merge touches ad_storage alone, which gets the 7 of
  // source 5, while analytics_storage keeps the 3 of source 20 although the source itself is now
  // 5.
  Util::updateSettings(plist::Dictionary{{"ad_storage", "granted"}}, 5);
  EXPECT_EQ(Util::consentDiagnostics(), "17399");
  EXPECT_EQ(Util::consentSource(), 5);
  // Without a source the merged type keeps the code it had.
  Util::updateSettings(plist::Dictionary{{"ad_personalization", "granted"}});
  EXPECT_EQ(Util::consentDiagnostics(), "17399");
  EXPECT_EQ(Util::consentSource(), 5);
  EXPECT_EQ(Util::consentSettings(), (plist::Dictionary{{"ad_storage", "granted"},
                                                        {"analytics_storage", "denied"},
                                                        {"ad_personalization", "granted"}}));

  // Writes the code of one type directly, so index 4 goes from 9 to 4. A name outside the four
  // types is ignored and leaves the string as it was.
  Util::setDiagnosticSource(4, "ad_personalization");
  Util::setDiagnosticSource(4, "not_a_type");
  EXPECT_EQ(Util::consentDiagnostics(), "17394");

  // Taking the settings away also puts the source back to 100. Otherwise a new source would still
  // be ranked against that of settings which are gone.
  Util::setConsentSettings(std::nullopt);
  EXPECT_EQ(Util::consentSource(), 100);
  EXPECT_FALSE(Util::consentSettings());
  EXPECT_EQ(Util::consentDiagnostics(), "19999");
}

TEST_F(ConsentSettingsTest, VersionTakesOnlyOneOrTwo) {
  // Starts from 2 because the default is 1: if the ignored numbers were tried on a fresh state,
  // falling back to 1 would look the same as leaving the version alone.
  Util::setVersion(2);
  EXPECT_EQ(Util::version(), 2);
  for (int ignored : {3, 0, -1}) Util::setVersion(ignored);
  EXPECT_EQ(Util::version(), 2);
  Util::resetForTesting();
  EXPECT_EQ(Util::version(), 1);
}

TEST_F(ConsentSettingsTest, UnsetAndClear) {
  Util::updateSettings(
      plist::Dictionary{{"ad_personalization", "granted"}, {"ad_storage", "denied"}}, 10);
  Util::setDefaultSettings(plist::Dictionary{{"ad_personalization", "denied"}});
  // Removes one type only, so the default shows through: the answer goes from granted to denied,
  // and index 4 from 5, the code of source 10, to 1, the code of a default. ad_storage keeps its
  // value and its 5.
  Util::unsetAdPersonalization();
  EXPECT_EQ(Util::consentSettings(), (plist::Dictionary{{"ad_storage", "denied"}}));
  EXPECT_EQ(Util::adPersonalization(), false);  // the default now
  EXPECT_EQ(Util::consentDiagnostics(), "15991");
  Util::unsetAdPersonalization();  // nothing to unset

  // Fills the two dictionaries that are still empty, so the clear below has something to remove
  // from all four.
  Util::setDelegatedSettings(plist::Dictionary{{"ad_user_data", "ad_storage"}});
  Util::setRegionalDefaults(plist::Dictionary{{"ad_user_data", "granted"}});
  Util::clearAllSettings();
  EXPECT_EQ(Util::consentSource(), 100);
  EXPECT_FALSE(Util::consentSettings());
  EXPECT_FALSE(Util::defaultSettings());
  EXPECT_FALSE(Util::delegatedSettings());
  EXPECT_FALSE(Util::regionalDefaults());
  EXPECT_EQ(Util::consentDiagnostics(), "19999");
}

// The two storage types are named in each text, as granted when unset; the other two appear only
// when the current settings hold them. A policy value is shown as the status it resolves to, with
// the policy in brackets. A value that is not text is printed as it stands, so the number 0 gives
// "is 0".
TEST_F(ConsentSettingsTest, Description) {
  struct Case {
    plist::Dictionary current;
    std::optional<plist::Dictionary> regional;
    const char* text;
  };
  const Case kCases[] = {
      {{{"ad_storage", "denied"}}, none(), "ad_storage is denied. analytics_storage is granted."},
      {{{"ad_user_data", "eu_consent_policy"}, {"ad_personalization", "granted"}},
       plist::Dictionary{{"ad_user_data", "granted"}},
       "ad_storage is granted. analytics_storage is granted. ad_user_data is granted "
       "(eu_consent_policy). "
       "ad_personalization is granted."},
      {{{"ad_personalization", "eu_consent_policy"},
        {"analytics_storage", plist::Value(std::int64_t{0})}},
       none(),
       "ad_storage is granted. analytics_storage is 0. ad_personalization is denied "
       "(eu_consent_policy)."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // Both setters replace their dictionary whole, so the rows need no clear between them.
    Util::setConsentSettings(c.current);
    Util::setRegionalDefaults(c.regional);
    EXPECT_EQ(Util::description(), c.text);
  }
}

TEST_F(ConsentSettingsTest, SettingsFromDictionaryKeepOnlyTheFourTypes) {
  // Keys have to match exactly, so Ad_Storage is dropped, although status text is compared without
  // regard to case. Values are not checked at this point: the number 3 passes through, and the
  // readers have to cope with it.
  const plist::Dictionary options{{"ad_storage", "denied"},
                                  {"ad_user_data", plist::Value(std::int64_t{3})},
                                  {"ZAVIZEZI_ANALYTICS_COLLECTION_ENABLED", plist::Value(true)},
                                  {"Ad_Storage", "granted"}};
  EXPECT_EQ(Util::consentSettingsFromDictionary(options),
            (plist::Dictionary{{"ad_storage", "denied"},
                               {"ad_user_data", plist::Value(std::int64_t{3})}}));
  EXPECT_TRUE(Util::consentSettingsFromDictionary({}).empty());
}

// The policy text is accepted for ad_user_data and ad_personalization only. Other values are read
// as yes or no: a number is granted unless it is zero, and text follows the well-known rule of
// NSString's boolValue. A boolean counts for ad_user_data but gives no entry for
// ad_personalization, and dates and arrays give none either.
TEST_F(ConsentSettingsTest, SettingsFromInfoPlist) {
  struct Case {
    const char* name;
    std::string_view key;
    plist::Value value;
    std::optional<std::string> status;  // none: no entry
  };
  const std::string_view adStorage = Util::kPlistAdStorageKey;
  const std::string_view analytics = Util::kPlistAnalyticsStorageKey;
  const std::string_view userData = Util::kPlistAdUserDataKey;
  const std::string_view personalization = Util::kPlistAdPersonalizationKey;
  // The text "  -007" is granted because leading blanks, the sign and the zeros are passed over
  // and a 7 follows. The text "granted" is denied, since it is read as a yes-or-no text and begins
  // with neither Y, T nor a digit from 1 to 9.
  const Case kCases[] = {
      {"policy for ad storage", adStorage, "eu_consent_policy", std::nullopt},
      {"policy for analytics storage", analytics, "EU_CONSENT_POLICY", std::nullopt},
      {"policy for ad user data", userData, "Eu_Consent_Policy", "eu_consent_policy"},
      {"policy for personalization", personalization, "eu_consent_policy", "eu_consent_policy"},
      {"boolean for personalization", personalization, plist::Value(true), std::nullopt},
      {"YES for personalization", personalization, "YES", "granted"},
      {"NO for personalization", personalization, "NO", "denied"},
      {"number 0 for ad storage", adStorage, plist::Value(std::int64_t{0}), "denied"},
      {"number 2 for analytics storage", analytics, plist::Value(std::int64_t{2}), "granted"},
      {"real for ad user data", userData, plist::Value(0.5), "granted"},
      {"boolean false for ad user data", userData, plist::Value(false), "denied"},
      {"signed zeros then a digit", analytics, "  -007", "granted"},
      {"text that means no", adStorage, "granted", "denied"},
      {"date", adStorage, plist::Value(plist::Date{1}), std::nullopt},
      {"array", userData, plist::Value(plist::Array{"granted"}), std::nullopt},
  };
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {Util::kPlistAdStorageKey, "ad_storage"},
      {Util::kPlistAnalyticsStorageKey, "analytics_storage"},
      {Util::kPlistAdUserDataKey, "ad_user_data"},
      {Util::kPlistAdPersonalizationKey, "ad_personalization"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedInfoPlist package(
        {{std::string(c.key), c.value}, {"CFBundleIdentifier", "org.pellor.tests"}});
    plist::Dictionary expected;
    // Only the row's own type may be expected. Without a status the dictionary stays empty, so a
    // row also checks that the three absent keys produce no entries.
    for (const auto& [key, type] : kTypes) {
      if (key == c.key && c.status) expected.emplace(type, *c.status);
    }
    EXPECT_EQ(Util::consentSettingsFromPlist(), expected);
  }

  // All four keys at once, each with another kind or spelling of value, to show that they are read
  // independently.
  ScopedInfoPlist all({{std::string(adStorage), plist::Value(std::int64_t{1})},
                       {std::string(analytics), "false"},
                       {std::string(userData), plist::Value(true)},
                       {std::string(personalization), "t"}});
  EXPECT_EQ(Util::consentSettingsFromPlist(),
            (plist::Dictionary{{"ad_storage", "granted"},
                               {"analytics_storage", "denied"},
                               {"ad_user_data", "granted"},
                               {"ad_personalization", "granted"}}));
}

TEST_F(ConsentSettingsTest, GetterAfterSetterOnAnotherThreadSeesIt) {
  for (int round = 0; round < 50; ++round) {
    const char* status = round % 2 ? "granted" : "denied";
    // Both statuses flip in each round, denied in round 0 and granted in round 1, so a getter that
    // still served the previous round would give the wrong answer. The join puts the reads after
    // the setters, which is the only case the test makes a promise about.
    std::thread setter([status] {
      Util::updateSettings(plist::Dictionary{{"ad_storage", status}}, 30);
      Util::setDefaultSettings(plist::Dictionary{{"ad_user_data", status}});
    });
    setter.join();
    EXPECT_EQ(Util::isAdStorageDenied(), round % 2 == 0);
    EXPECT_EQ(Util::isAdUserDataDenied(), round % 2 == 0);
    EXPECT_EQ(Util::consentSource(), 30);
  }
}

TEST_F(ConsentSettingsTest, QueueBlocksMayCallTheUtil) {
  // Getters and the diagnostics maintenance run inline on the queue itself.
  Util::updateSettings(plist::Dictionary{{"ad_storage", "denied"}}, 5);
  // Waiting on a serial queue from one of its own blocks would never end, so none of these calls
  // may do that. After the reset, the refresh has to derive the codes anew from the settings and
  // source 5, which gives 7 at index 1.
  const auto [signals, diagnostics] = Util::serialQueue().sync([] {
    Util::resetDiagnosticSources();
    Util::refreshDiagnosticSources(true);
    return std::pair(Util::consentSignals(), Util::consentDiagnostics());
  });
  EXPECT_EQ(signals, "G10-");
  EXPECT_EQ(diagnostics, "17999");
}

TEST_F(ConsentSettingsTest, ConcurrentCallersKeepTheStateWhole) {
  // Holds the threads back until all six exist, so that their loops overlap instead of running one
  // after another.
  std::atomic<bool> go = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t, &go] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) {
        // Threads with odd and even t write opposite statuses in the same step, so the last status
        // depends on who finishes last. The checks after the join therefore use only what the
        // threads agree on: source 10 and its code 5 at index 3.
        Util::updateSettings(
            plist::Dictionary{{"ad_user_data", (i + t) % 2 ? "granted" : "denied"}}, 10);
        Util::setRegionalDefaults(plist::Dictionary{{"ad_user_data", "granted"}});
        (void)Util::isAdUserDataDenied();
        (void)Util::description();
        EXPECT_EQ(Util::consentDiagnostics().size(), 5u);
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(Util::consentSource(), 10);
  EXPECT_EQ(Util::consentDiagnostics(), "19959");
}

// --- The engine's consent seam ---

TEST_F(ConsentSettingsTest, EngineSeamCrossesStringsOnly) {
  // The services object and Util work on the same static state, so writes through either show up
  // in the other. ConsentSettings holds text only: the boolean written through Util is left out of
  // what the seam returns, and so is the number 1 given to consentSettingsFromDictionary().
  MeasurementConfigurationServices services(std::make_shared<DefaultConfigurationServices>());
  ConsentState& consent = services.consent();
  consent.updateSettings({{"ad_storage", "denied"}}, 10);
  Util::updateSettings(plist::Dictionary{{"ad_user_data", plist::Value(true)}});
  EXPECT_EQ(consent.consentSettings(), (ConsentSettings{{"ad_storage", "denied"}}));
  EXPECT_EQ(consent.consentSignals(), "G10-");
  EXPECT_TRUE(consent.isAdStorageDenied());
  EXPECT_EQ(
      consent.consentSettingsFromDictionary({{"ad_storage", "granted"}, {"analytics_storage", 1}}),
      (ConsentSettings{{"ad_storage", "granted"}}));
  {
    ScopedInfoPlist package(plist::Dictionary{{"CFBundleIdentifier", "org.pellor.tests"}});
    // Without consent keys in the plist the seam answers with nothing, where Util itself gives an
    // empty dictionary.
    EXPECT_FALSE(consent.consentSettingsFromPlist());
  }
  consent.clearAllSettings();
  EXPECT_EQ(Util::consentSource(), 100);
  EXPECT_FALSE(consent.consentSettings());
}

// Takes its preferences and clock from MonitorFixture, so it does not inherit the resets of
// ConsentSettingsTest and has to repeat them.
class ConsentStartUpTest : public MonitorFixture {
 protected:
  ConsentStartUpTest() { Util::resetForTesting(); }
  ~ConsentStartUpTest() override { Util::resetForTesting(); }
};

// The controller's start-up choice over the real state: the Info.plist
// default wins over nothing persisted.
TEST_F(ConsentStartUpTest, InfoPlistDefaultAtStartUp) {
  ScopedInfoPlist package(
      {{"CFBundleIdentifier", "org.pellor.tests"},
       {std::string(Util::kPlistAnalyticsStorageKey), plist::Value(std::int64_t{0})}});
  auto services = std::make_shared<MeasurementConfigurationServices>(
      std::make_shared<DefaultConfigurationServices>());
  // The callback holds its own shared_ptr to the services, because it hands out a reference into
  // that object, which must exist for as long as analytics may ask.
  APMAnalytics analytics(
      APMAnalytics::Environment{openPreferences(APMAnalytics::kSuiteName), &clock,
                                [services]() -> ConsentState& { return services->consent(); }});

  // The plist's number 0 is read as denied and set with source 20, which gives code 3 at index 2.
  // The choice is also written to the preferences, and the reload at the end depends on that.
  APMMeasurement::setProspectiveConsentSettings(services->consent(), analytics, false);

  EXPECT_EQ(Util::consentSource(), 20);
  EXPECT_TRUE(Util::isAnalyticsStorageDenied());
  EXPECT_EQ(Util::consentSignals(), "G1-0");
  EXPECT_EQ(Util::consentDiagnostics(), "19399");
  EXPECT_EQ(analytics.persistedConsentSource(), 20);
  EXPECT_EQ(analytics.consentSettings3P(), (ConsentSettings{{"analytics_storage", "denied"}}));

  // A later start reloads what was persisted, with its source.
  Util::resetForTesting();
  analytics.loadPersistedConsentSettings();
  EXPECT_EQ(Util::consentSource(), 20);
  EXPECT_EQ(Util::consentSignals(), "G1-0");
}

}  // namespace
}  // namespace measurement::testing
