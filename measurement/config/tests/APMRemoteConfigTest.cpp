/*
 * Checks how the remote configuration turns a measurement config message into typed answers,
 * beginning with the number type the settings are parsed into. Tests build a message, put it in
 * force with useMeasurementConfig and read it back through getters, generic readers and the log.
 * The first read of a setting parses, converts and range-checks its text and stores the outcome in
 * place of the string, so cases that need a fresh parse build a new configuration. Later tests
 * cover what sits on top of the settings: event rules, consent, experiment flags, the foundation's
 * limits and the request addresses.
 */
#include "ConfigFixture.h"

#include "measurement/config/APMSettingNumber.h"
#include "measurement/config/ConsentNames.h"
#include "measurement/config/SettingHooks.h"

#include "measurement/engine/ConfigurationServices.h"

#include "measurement/foundation/APMIdentitySupport.h"

#include <atomic>
#include <cmath>
#include <latch>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace measurement::testing {
namespace {

using namespace remoteSettings;

// Helpers that build a configuration and put a message in force in one step, so each result starts
// with unread settings.
class RemoteConfigTest : public ConfigFixture {
 protected:
  // A configuration for kAppID with `config` in force.
  std::shared_ptr<APMRemoteConfig> configured(const APMPBMeasurementConfig& config,
                                              std::shared_ptr<ExperimentClient> client = nullptr) {
    // Without a client the configuration gets no experiment manager and answers from its settings.
    // The client must be filled before this call, because some flags are copied when the
    // configuration is constructed.
    auto manager = client ? std::make_shared<FakeExperimentManager>(std::move(client)) : nullptr;
    auto remoteConfig = std::make_shared<APMRemoteConfig>(std::string(kAppID), nullptr, nullptr, manager,
                                                          environment());
    remoteConfig->useMeasurementConfig(config);
    return remoteConfig;
  }
  std::shared_ptr<APMRemoteConfig> withSetting(std::string_view key, std::string_view value) {
    return configured(ConfigBuilder().setting(key, value));
  }
};

// Reports a chosen consent status and neither ad tracking limits nor a device ID, so that the
// choice of upload address depends on the status alone.
class FixedTrackingStatus final : public APMIdentitySupport {
 public:
  explicit FixedTrackingStatus(std::int64_t status) : status_(status) {}
  bool hasAppDataConsentStatus() override { return true; }
  std::int64_t appDataConsentStatus() override { return status_; }
  bool hasLimitedAdTracking() override { return false; }
  bool limitedAdTracking() override { return false; }
  std::optional<std::string> resettableDeviceID() override { return std::nullopt; }

 private:
  std::int64_t status_;
};

TEST(SettingNumber, ParsesTheDecimalGrammarAndComparesExactlyAcrossKinds) {
  // An empty value means the text must be refused. The alternative held says which kind the number
  // must have, so an integer parsed as a double fails as well.
  struct Case {
    std::string text;
    std::optional<std::variant<std::int64_t, double>> value;
  };
  // Digits may be missing on one side of the point but not on both. One above INT64_MAX no longer
  // fits an integer and becomes a double, while a 1 with 400 zeros is beyond the range of a double
  // too and is refused, not turned into infinity.
  const Case cases[] = {
      {"60000", std::int64_t{60000}},  {"+5", std::int64_t{5}},      {"-900", std::int64_t{-900}},
      {"-0", std::int64_t{0}},         {"0.5", 0.5},                 {"5.", 5.0},
      {".25", 0.25},                   {"-12.50", -12.5},            {"9223372036854775807", std::int64_t{INT64_MAX}},
      {"9223372036854775808", 9223372036854775808.0},                {"1e3", std::nullopt},
      {" 1", std::nullopt},            {"1 ", std::nullopt},         {"abc", std::nullopt},
      {"", std::nullopt},              {".", std::nullopt},          {"0x10", std::nullopt},
      {"inf", std::nullopt},           {"1,5", std::nullopt},        {"1" + std::string(400, '0'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto number = APMSettingNumber::fromString(c.text);
    ASSERT_EQ(number.has_value(), c.value.has_value());
    if (!number) continue;
    if (const auto* integer = std::get_if<std::int64_t>(&*c.value)) {
      EXPECT_TRUE(number->isInteger());
      EXPECT_EQ(number->longLongValue(), *integer);
    } else {
      EXPECT_FALSE(number->isInteger());
      EXPECT_EQ(number->doubleValue(), std::get<double>(*c.value));
    }
  }

  const APMSettingNumber big(std::int64_t{9007199254740993});  // 2^53 + 1: no double holds it
  // Converting the integer to double would round it to 2^53 and make the two equal; the comparison
  // has to be exact in both directions.
  EXPECT_GT(big, APMSettingNumber(9007199254740992.0));
  EXPECT_LT(APMSettingNumber(9007199254740992.0), big);
  EXPECT_EQ(APMSettingNumber(std::int64_t{15}), APMSettingNumber(15.0));
  // Cutting 14.999 down to an integer would make this a tie, and so would -14.5 in the next check.
  EXPECT_LT(APMSettingNumber(std::int64_t{14}), APMSettingNumber(14.999));
  EXPECT_GT(APMSettingNumber(std::int64_t{-14}), APMSettingNumber(-14.5));
  // As a double, INT64_MAX rounds up to 2^63, so a comparison made in doubles would call these
  // equal.
  EXPECT_LT(APMSettingNumber(std::int64_t{INT64_MAX}), APMSettingNumber(9223372036854775808.0));
  // Values outside the target range stop at its nearest end instead of wrapping; 2^40, for
  // example, reads as INT32_MAX. Fractions are cut toward zero, so -2.9 becomes -2.
  EXPECT_EQ(APMSettingNumber(1e300).intValue(), INT32_MAX);
  EXPECT_EQ(APMSettingNumber(-1e300).longLongValue(), INT64_MIN);
  EXPECT_EQ(APMSettingNumber(std::int64_t{1} << 40).intValue(), INT32_MAX);
  EXPECT_EQ(APMSettingNumber(-2.9).intValue(), -2);
}

TEST(SettingNumber, TextIsWholeWithoutAPointAndOtherwiseShortest) {
  // The kind does not show in the text: 60.0 is written like the integer 60. Whole doubles beyond
  // 64 bits are still written out in full, and 2/3 gets just the digits needed to read the same
  // double back.
  const std::pair<APMSettingNumber, std::string_view> cases[] = {
      {std::int64_t{-60}, "-60"}, {60.0, "60"},  {1.5, "1.5"},   {0.1, "0.1"},
      {1e20, "100000000000000000000"}, {1e-7, "1e-07"}, {-0.25, "-0.25"}, {2.0 / 3.0, "0.6666666666666666"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(number.stringValue(), text);
}

TEST_F(RemoteConfigTest, ReadersParseCheckAndCacheConfiguredStrings) {
  struct Case {
    AnySetting setting;
    std::string_view text;
    double answer;
  };
  // Text is converted first and range-checked afterwards, and a value out of range gives the
  // default, not the nearest bound. "2999" becomes 2 bundles after division by 1000, but "999"
  // becomes 0, which is too small, so the default 100 applies. Bounds are inclusive: 10485760
  // bytes pass and one more falls back to 65536. The two switches have opposite defaults, which
  // shows that "2" and "true" yield the default and not a fixed value.
  const Case cases[] = {
      {&uploadingInterval, "60000", 60},
      {&uploadingInterval, "5000", 3600},  // 5 s is below 15 s: the default, not the minimum
      {&uploadingInterval, "15500.9", 15.5},  // whole milliseconds
      {&uploadingRetryCount, "abc", 6},
      {&uploadingRetryCount, "25", 6},
      {&uploadingRetryCount, "12.9", 12},
      {&uploadingRetryCount, "1e1", 6},  // no exponents
      {&isEventSamplingEnabled, "2", 0},
      {&isEventSamplingEnabled, "true", 0},
      {&tcfFeatureEnabled, "2", 1},
      {&tcfFeatureEnabled, "true", 1},
      {&isEventSamplingEnabled, "1", 1},
      {&tcfFeatureEnabled, "0", 0},
      {&tcfFeatureEnabled, "0.5", 0},
      {&tcfFeatureEnabled, "1.0", 1},
      {&analyticsAccountTimeZoneOffsetMinutes, "-900", -900},
      {&analyticsAccountTimeZoneOffsetMinutes, "900", 900},
      {&analyticsAccountTimeZoneOffsetMinutes, "-901", 0},
      {&maxBundlesCreatedPerIteration, "100000", 100},
      {&maxBundlesCreatedPerIteration, "2999", 2},
      {&maxBundlesCreatedPerIteration, "999", 100},
      {&uploadMaxSizeLimitBytes, "10485760", 10485760},
      {&uploadMaxSizeLimitBytes, "10485761", 65536},
      {&uploadMaxEventsPerBundle, "99999999999999999999", 1000},  // beyond 64 bits: a double, far above the maximum
  };
  for (const auto& c : cases) {
    std::visit(
        [&](const auto* setting) {
          SCOPED_TRACE(std::string(setting->key) + " = " + std::string(c.text));
          auto config = withSetting(setting->key, c.text);
          // The cast to double lets boolean, integer and floating settings share one column of
          // expected answers.
          EXPECT_EQ(static_cast<double>(config->get(*setting)), c.answer);
          // The outcome replaced the string, and is answered from there.
          auto cached = config->cachedValueForKey(setting->key);
          // What is cached is the final number, already converted and checked; the repeated read
          // below must not convert it a second time.
          ASSERT_TRUE(cached && std::holds_alternative<APMSettingNumber>(*cached));
          EXPECT_EQ(static_cast<double>(config->get(*setting)), c.answer);
        },
        c.setting);
  }
  // The named getters are the table's.
  EXPECT_EQ(withSetting("measurement.upload.interval", "60000")->uploadingInterval(), 60);
  EXPECT_EQ(withSetting("measurement.upload.max_bundles_created_per_iteration", "100000")->maxBundlesCreatedPerIteration(), 100);
}

TEST_F(RemoteConfigTest, EveryGetterOfTheDefaultInstanceAnswersAndCachesItsDefault) {
  // Having no app ID is what makes this a default instance; no message is put in force, so the
  // answers come from the defaults.
  APMRemoteConfig config(std::nullopt, environment());
  EXPECT_TRUE(config.isDefaultInstance());
  // Walks the settings table itself, so a setting added there is covered without touching this
  // test.
  for (const auto& any : kAll) {
    std::visit(
        [&](const auto* setting) {
          SCOPED_TRACE(setting->key);
          // Defaults are not stored up front; the entry appears with the first read.
          EXPECT_FALSE(config.cachedValueForKey(setting->key));
          EXPECT_EQ(config.get(*setting), setting->defaultValue);
          auto cached = config.cachedValueForKey(setting->key);
          ASSERT_TRUE(cached && std::holds_alternative<APMSettingNumber>(*cached));
          // The cached default is in the unit the getter returns. For intervals that is seconds,
          // although configured texts are in milliseconds.
          EXPECT_EQ(std::get<APMSettingNumber>(*cached).doubleValue(), static_cast<double>(setting->defaultValue));
        },
        any);
  }
  EXPECT_EQ(config.maxInternalEventParameterValueLength(), 500);
  // Repeated calls hand out the same shared object.
  EXPECT_EQ(APMRemoteConfig::defaultInstance(), APMRemoteConfig::defaultInstance());
  EXPECT_TRUE(APMRemoteConfig::defaultInstance()->isDefaultInstance());
}

// The engine's stand-in read the same table before this configuration
// existed; both must answer alike wherever the configured text is plain
// decimal notation.
TEST_F(RemoteConfigTest, AgreesWithTheEngineStandInOnEverySetting) {
  // Takes its texts through overrides, while the real configuration receives them in a message;
  // both are then asked for the same setting.
  DefaultConfigurationServices standIns;
  auto standIn = standIns.defaultRemoteConfig();
  for (const auto& any : kAll) {
    std::visit(
        [&](const auto* setting) {
          using T = std::remove_cvref_t<decltype(setting->defaultValue)>;
          // Configured texts in the setting's configured unit.
          const double scale = std::is_same_v<T, double> || setting->readAsSeconds ? 1000 : 1;
          // Turns a value in the getter's unit into configured text: 15.5 seconds become "15500".
          // Whole results are written without a point, so that the plain integer form gets tested
          // too.
          const auto text = [&](double value) {
            const double configured = value * scale;
            return configured == std::trunc(configured) ? std::to_string(static_cast<long long>(configured))
                                                        : std::to_string(configured);
          };
          const double low = static_cast<double>(setting->minimum);
          const double high = static_cast<double>(setting->maximum);
          // Aims at the edges: the default, both bounds, the minimum with one more digit, values
          // beyond the maximum with either sign, a half step above the minimum, and texts that are
          // no numbers.
          const std::vector<std::string> texts = {
              text(static_cast<double>(setting->defaultValue)), text(low), text(high), text(low) + "9",
              "-" + text(high + 1), text(high + 1), text(low + 0.5), "abc", "", "0", "1", "-1"};
          for (const auto& configuredText : texts) {
            SCOPED_TRACE(std::string(setting->key) + " = '" + configuredText + "'");
            standIns.overrides().set(setting->key, configuredText);
            // A new configuration for every text, since the first read would replace the string
            // and hide the next one.
            EXPECT_EQ(withSetting(setting->key, configuredText)->get(*setting), standIn->get(*setting));
            // Removes the override again so that it cannot affect the settings that follow.
            standIns.overrides().set(setting->key, std::nullopt);
          }
        },
        any);
  }
}

TEST_F(RemoteConfigTest, CoreReaderEdgeCases) {
  auto config = withSetting("k", "7");
  // An empty key yields nothing, even though a default was passed in.
  EXPECT_EQ(config->numberFromCacheWithKey("", APMSettingNumber(1), std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(takeCodes(), (std::vector<std::int64_t>{29020}));
  // No default: nothing to cache, the string stays.
  EXPECT_EQ(config->numberFromCacheWithKey("absent", std::nullopt, std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(takeSampled(), "1:1W_110100:Cannot cache empty configuration value");
  // This read also replaces the string "7" with the number 7, which the next check depends on.
  EXPECT_EQ(config->int64ValueFromCacheWithKey("k", 3), 7);
  // Cached numbers are answered unchecked.
  EXPECT_EQ(config->intValueFromCacheWithKey("k", 1, 5, 0), 7);
  // Refusing an empty value leaves the entry for "k" as it was.
  EXPECT_EQ(config->cacheValue(std::nullopt, "k"), std::nullopt);
  EXPECT_EQ(takeSampled(), "1:1W_110100:Cannot cache empty configuration value");
  EXPECT_EQ(config->cacheValue(APMCachedSetting(std::string("v")), ""), std::nullopt);
  // On success the stored value is returned; here text takes the place of the number cached
  // before.
  EXPECT_EQ(config->cacheValue(APMCachedSetting(std::string("v")), "k"), APMCachedSetting(std::string("v")));
  // A transform that refuses gives the default.
  EXPECT_EQ(config->numberFromCacheWithKey("k", APMSettingNumber(std::int64_t{2}), std::nullopt, std::nullopt,
                                           [](const APMSettingNumber&) { return std::nullopt; }),
            APMSettingNumber(std::int64_t{2}));
}

TEST_F(RemoteConfigTest, ParsesSettingsRulesAndSwitches) {
  auto config = configured(ConfigBuilder()
                               .version(42)
                               .setting("measurement.upload.max_events_per_day", "7")
                               .setting("measurement.upload.max_events_per_day", "8")  // a later key wins
                               .setting("measurement.upload.blacklist_public", "1")
                               .eventRule("r0", std::nullopt, std::nullopt, 0)
                               .eventRule("r1", std::nullopt, std::nullopt, 1)
                               .eventRule("r2", std::nullopt, true, 2)
                               .eventRule("r65535", std::nullopt, false, 65535)
                               .eventRule("r65536", std::nullopt, std::nullopt, 65536)
                               .eventRule("rneg", std::nullopt, std::nullopt, -5)
                               .eventRule("ad_impression", true)  // stored under "_ai"
                               .eventRule("_x", false)
                               .dataControl("dc1")
                               .dataControl(std::nullopt)
                               .dataControl("dc2"));
  EXPECT_EQ(config->version(), 42);
  EXPECT_EQ(config->maxEventsPerDay(), 8);
  // Sampling rates count from 1 to 65535. Rates outside that range, a missing rate and an unknown
  // event all read as 1, so the caller can use the result without checking it.
  for (auto [name, rate] : {std::pair{"r0", 1}, {"r1", 1}, {"r2", 2}, {"r65535", 65535}, {"r65536", 1},
                            {"rneg", 1}, {"none", 1}}) {
    EXPECT_EQ(config->samplingRateForEvent(name), rate) << name;
  }
  // Tells whether the rule carries a rate, not whether the rate is usable: "r0" has one although
  // it reads as 1 above.
  EXPECT_TRUE(config->eventHasSamplingRate("r0"));
  EXPECT_FALSE(config->eventHasSamplingRate("_x"));
  // Needs a rule with the flag set to true; an explicit false and a missing rule both answer no.
  EXPECT_TRUE(config->isEventCustomConversion("r2"));
  EXPECT_FALSE(config->isEventCustomConversion("r65535"));
  EXPECT_FALSE(config->isEventCustomConversion("none"));

  // The public name is translated when the rule is stored, so lookups succeed under the internal
  // name and not under the public one.
  EXPECT_TRUE(config->eventConfigWithName("_ai"));
  EXPECT_FALSE(config->eventConfigWithName("ad_impression"));
  EXPECT_TRUE(config->isEventBlocklisted("_ai"));
  // Without a rule (or without its flag) the switches decide: public on,
  // internal off.
  EXPECT_TRUE(config->isEventBlocklisted("purchase"));
  // "r1" has a rule, but one without a blocklist flag, so the public switch decides as it does for
  // "purchase".
  EXPECT_TRUE(config->isEventBlocklisted("r1"));
  EXPECT_FALSE(config->isEventBlocklisted("_x"));
  EXPECT_FALSE(config->isEventBlocklisted("_f"));
  // The switches the other way round: internal names are blocked and public ones pass, which shows
  // that they work independently.
  auto internalOnly = withSetting("measurement.upload.blacklist_internal", "1");
  EXPECT_TRUE(internalOnly->isEventBlocklisted("_f"));
  EXPECT_FALSE(internalOnly->isEventBlocklisted("purchase"));

  // The entry without a name is left out and the others keep their order.
  EXPECT_EQ(config->dataControls(), (std::vector<std::string>{"dc1", "dc2"}));
  EXPECT_FALSE(config->eventConfigWithName(""));
  EXPECT_EQ(takeSampled(), "1:1W_110100:Cannot find event config with empty event name");
}

TEST_F(RemoteConfigTest, ParseRefusalsChangeNothing) {
  auto config = configured(ConfigBuilder().version(1).setting("measurement.upload.max_events_per_day", "7"));
  // Clears the log of the setup so that the checks below see the refused messages alone.
  takeCodes();
  // Without settings (absent or empty list): logged, nothing changes.
  config->parseRemoteConfigFromMeasurementConfig(ConfigBuilder().eventRule("e", true).dataControl("d"));
  EXPECT_EQ(takeSampled(), "1:1E_110100:Cannot parse empty measurement config. Using default values");
  // For another app: silently ignored.
  config->parseRemoteConfigFromMeasurementConfig(
      ConfigBuilder("1:999:ios:other").setting("measurement.upload.max_events_per_day", "9").dataControl("d"));
  // A message that names no app is treated like one for another app.
  config->parseRemoteConfigFromMeasurementConfig(
      ConfigBuilder(std::nullopt).setting("measurement.upload.max_events_per_day", "9"));
  // The refused messages offered 9 for this setting; still reading 7 shows that the app check
  // comes before the old settings are emptied.
  EXPECT_EQ(config->maxEventsPerDay(), 7);
  EXPECT_FALSE(config->eventConfigWithName("e"));
  EXPECT_TRUE(config->dataControls().empty());
  EXPECT_EQ(takeSampled(), "");

  // A rule without a name is skipped; a setting without key or value too.
  config->parseRemoteConfigFromMeasurementConfig(
      ConfigBuilder().setting("measurement.upload.max_events_per_day", "10").eventRule("", true));
  EXPECT_EQ(takeSampled(), "1:1W_110100:Cannot cache event configuration with an empty configuration name");
  config->parseRemoteConfigFromMeasurementConfig(ConfigBuilder().setting(std::nullopt, "3").setting("k", std::nullopt));
  EXPECT_EQ(takeSampled(), "2:1W_110100:Cannot cache empty configuration value");
  EXPECT_EQ(config->maxEventsPerDay(), 100000);  // the new parse emptied the settings
}

TEST_F(RemoteConfigTest, ConsentSectionRebuildsOnlyWhenPresent) {
  APMPBConsentConfig consent;
  // Returns the entry together with the list it belongs to. An omitted type or status leaves the
  // field unset, which the parser must handle differently from a known value.
  const auto defaultEntry = [](std::int32_t field, std::optional<std::int32_t> type, std::optional<std::int32_t> status) {
    APMPBConsentDefaultEntry entry;
    if (type) apmProtoSetInt32(entry, APMPBConsentDefaultEntry::kConsentType, *type);
    if (status) apmProtoSetInt32(entry, APMPBConsentDefaultEntry::kConsentStatus, *status);
    return std::pair{field, entry};
  };
  // Types 1 to 4 and statuses 1 and 2 are known. Types 5 and -1, status 3 and a missing status
  // make an entry drop out, so two of the six plain defaults survive. The enforced entry goes to
  // the regional defaults instead.
  for (auto [field, entry] : {defaultEntry(APMPBConsentConfig::kDefaults, 1, 1), defaultEntry(APMPBConsentConfig::kDefaults, 2, 2),
                              defaultEntry(APMPBConsentConfig::kDefaults, 5, 1), defaultEntry(APMPBConsentConfig::kDefaults, -1, 2),
                              defaultEntry(APMPBConsentConfig::kDefaults, 3, 3), defaultEntry(APMPBConsentConfig::kDefaults, 4, std::nullopt),
                              defaultEntry(APMPBConsentConfig::kEnforcedDefaults, 4, 2)}) {
    apmProtoAddMessage(consent, field, entry);
  }
  // Both sides of a delegation must be known types. 3 to 1 is kept as ad_user_data following
  // ad_storage; the other two each have one unknown side and are dropped.
  for (auto [type, delegated] : {std::pair{3, 1}, {4, 0}, {-7, 2}}) {
    APMPBConsentDelegationEntry entry;
    apmProtoSetInt32(entry, APMPBConsentDelegationEntry::kConsentType, type);
    apmProtoSetInt32(entry, APMPBConsentDelegationEntry::kDelegatedConsentType, delegated);
    apmProtoAddMessage(consent, APMPBConsentConfig::kDelegations, entry);
  }
  APMPBCorePlatformServiceEntry service;
  apmProtoSetString(service, APMPBCorePlatformServiceEntry::kName, "cps");
  apmProtoAddMessage(consent, APMPBConsentConfig::kCorePlatformServices, service);
  // Set to NO on purpose, because YES is what a configuration reports before it has seen a consent
  // section.
  apmProtoSetBool(consent, APMPBConsentConfig::kDmaRegion, false);

  auto config = configured(ConfigBuilder().setting("k", "v"));
  EXPECT_TRUE(config->isDMARegion());  // until a configuration says otherwise
  EXPECT_TRUE(config->consentDefaults().empty());

  config->useMeasurementConfig(ConfigBuilder().setting("k", "v").consent(consent));
  const ConsentSettings defaults = {{"ad_storage", "granted"}, {"analytics_storage", "denied"}};
  EXPECT_EQ(config->consentDefaults(), defaults);
  EXPECT_EQ(config->consentDelegations(), (ConsentSettings{{"ad_user_data", "ad_storage"}}));
  // The enforced entry, type 4 with status 2, shows up here and not among the consent defaults
  // above.
  EXPECT_EQ(config->regionalDefaults(), (ConsentSettings{{"ad_personalization", "denied"}}));
  EXPECT_EQ(config->corePlatformServices(), (std::set<std::string>{"cps"}));
  EXPECT_FALSE(config->isDMARegion());

  // Absent section: all five stay.
  config->useMeasurementConfig(ConfigBuilder().setting("k", "v"));
  EXPECT_EQ(config->consentDefaults(), defaults);
  EXPECT_EQ(config->corePlatformServices().size(), 1u);
  EXPECT_FALSE(config->isDMARegion());

  // Present but empty: all rebuilt empty; an absent DMA flag reads NO.
  config->reset();
  // The reset brings back YES, so the NO read further down can be credited to the empty section.
  EXPECT_TRUE(config->isDMARegion());
  config->useMeasurementConfig(ConfigBuilder().setting("k", "v").consent(APMPBConsentConfig()));
  EXPECT_TRUE(config->consentDefaults().empty());
  EXPECT_TRUE(config->consentDelegations().empty());
  EXPECT_TRUE(config->corePlatformServices().empty());
  EXPECT_FALSE(config->isDMARegion());
}

TEST_F(RemoteConfigTest, OnDeviceConversionSettingsBypassTheRanges) {
  // The email prefix is given twice, as a string setting and in the section, to see which one
  // counts; the phone prefix has its string alone.
  auto config = configured(ConfigBuilder()
                               .setting("measurement.psm_prefix_email", "12")
                               .setting("measurement.psm_prefix_phone", "12")
                               .psm(30, std::nullopt, 2));
  // The section wins over the string "12", and its 30 is taken although the same number given as a
  // string is out of range and ends in the default 14.
  EXPECT_EQ(config->hashPrefixBitLengthEmail(), 30);
  EXPECT_EQ(config->hashPrefixBitLengthPhone(), 12);  // field absent: the configured string
  EXPECT_EQ(config->maxSignInDelayInDays(), 2);
  // Without the section, the string's range applies.
  EXPECT_EQ(withSetting("measurement.psm_prefix_email", "30")->hashPrefixBitLengthEmail(), 14);
}

TEST_F(RemoteConfigTest, DerivedSettings) {
  // Internal events get the configured length but at least 256: 100 is raised to 256, while 300
  // stays.
  EXPECT_EQ(withSetting("measurement.upload.max_event_parameter_value_length", "100")->maxInternalEventParameterValueLength(), 256);
  EXPECT_EQ(withSetting("measurement.upload.max_event_parameter_value_length", "300")->maxInternalEventParameterValueLength(), 300);
  auto config = withSetting("measurement.psm_start_count", "2");
  EXPECT_EQ(config->maxPSMStartCount(), 2);
  // The 2 is already cached at this point. That the answer still becomes 10 shows that debug mode
  // is looked up at the read, in the named getter and in the generic one alike.
  monitor->setDebugModeEnabled(true);
  EXPECT_EQ(config->maxPSMStartCount(), 10);
  EXPECT_EQ(config->get(maxPSMStartCount), 10);
}

TEST_F(RemoteConfigTest, ExperimentFlagsComeFirst) {
  // The flag is set before the configuration is made, because this one is copied at construction.
  auto client = std::make_shared<FakeExperimentClient>();
  client->set("regional_defaults_enabled", NANONumber(false));
  auto config = configured(ConfigBuilder().setting("measurement.session_stitching_token_enabled", "1"), client);
  // Copied at creation: later changes wait for the next copy.
  EXPECT_FALSE(config->regionalDefaultsEnabled());
  // Withdrawing the flag has no effect until the copy is renewed; after that the setting's own
  // default, on, applies again.
  client->set("regional_defaults_enabled", std::nullopt);
  EXPECT_FALSE(config->regionalDefaultsEnabled());
  config->updateCachedExperimentFlags();
  EXPECT_TRUE(config->regionalDefaultsEnabled());
  // Flags may be text as well as numbers: "no" counts as off, as "YES" counts as on further down.
  client->set("regional_defaults_enabled", std::string("no"));
  config->updateCachedExperimentFlags();
  // The generic reader gives the flag precedence too, so it cannot disagree with the named getter.
  EXPECT_FALSE(config->get(regionalDefaultsEnabled));

  // Asked at each call.
  EXPECT_TRUE(config->sessionStitchingTokenFeatureEnabled());
  // The setting says "1", yet a flag of 0 turns the feature off at once, without a new copy. The
  // flag need not be a boolean.
  client->set("session_stitching_token_feature_enabled", NANONumber(std::int64_t{0}));
  EXPECT_FALSE(config->sessionStitchingTokenFeatureEnabled());
  client->set("session_stitching_token_feature_enabled", std::string("YES"));
  EXPECT_TRUE(config->sessionStitchingTokenFeatureEnabled());

  // Without a client: the settings.
  EXPECT_TRUE(withSetting("k", "v")->regionalDefaultsEnabled());
  EXPECT_FALSE(withSetting("k", "v")->sessionStitchingTokenFeatureEnabled());
}

TEST_F(RemoteConfigTest, FoundationLimitsFollowTheBoundConfiguration) {
  auto config = configured(ConfigBuilder()
                               .setting("measurement.upload.max_public_event_params", "30")
                               .setting("measurement.upload.max_event_parameter_value_length", "120")
                               .setting("measurement.item_scoped_custom_parameter_enabled", "0")
                               .setting("measurement.ad_id_cache_time", "5000"));
  // The hook below captures this variable by reference, so assigning to it later changes which
  // configuration the foundation sees.
  std::shared_ptr<RemoteConfig> current = config;
  FoundationHooks hooks;
  hooks.monitor = monitor;
  // Binding comes before the hooks are moved into the scope object, which installs them for the
  // rest of the test.
  bindSettingHooks(hooks, [&] { return current; });
  ScopedFoundationHooks scoped(std::move(hooks));
  EXPECT_EQ(measurement::maxPublicEventParams(), 30);
  EXPECT_EQ(measurement::maxPublicEventParameterValueLength(), 120);
  // The configured 120 is raised to the floor of 256 for internal events, so the hook passes on
  // the derived value and not the raw setting.
  EXPECT_EQ(measurement::maxInternalEventParameterValueLength(), 256);
  EXPECT_FALSE(measurement::itemScopedCustomParameterEnabled());
  EXPECT_EQ(measurement::maxItemScopedCustomParameters(), 27);
  // Configured as 5000 milliseconds and handed to the foundation in seconds.
  EXPECT_EQ(measurement::adIDCacheTime(), 5);
  EXPECT_FALSE(measurement::gateIDFAOnATTMASEnabled());
  current = nullptr;
  // Without a configuration the foundation falls back to its own limit of 100 instead of keeping
  // the last value of 30.
  EXPECT_EQ(measurement::maxPublicEventParams(), 100);
}

TEST_F(RemoteConfigTest, ConcurrentReadersOfAFreshKeyCacheOneOutcome) {
  constexpr int kThreads = 8;
  // A key is parsed on its first read alone, so each round needs a new configuration to give the
  // threads another chance to collide.
  for (int round = 0; round < 20; ++round) {
    auto config = configured(ConfigBuilder().setting("measurement.upload.interval", "60000"));
    // Holds the readers until the last one has arrived, so that their first reads overlap as far
    // as possible.
    std::latch start(kThreads);
    std::atomic<int> sixty = 0;
    std::vector<std::thread> readers;
    for (int i = 0; i < kThreads; ++i) {
      readers.emplace_back([&] {
        start.arrive_and_wait();
        // A reader that took the cached 60 for milliseconds would get 0.06 and not be counted, so
        // the total below exposes a double conversion.
        if (config->uploadingInterval() == 60) ++sixty;
      });
    }
    for (auto& reader : readers) reader.join();
    ASSERT_EQ(sixty, kThreads);
    EXPECT_EQ(config->cachedValueForKey("measurement.upload.interval"), APMCachedSetting(APMSettingNumber(60.0)));
  }
}

TEST_F(RemoteConfigTest, ResetEmptiesTheCachesAndDropsTheConfiguration) {
  // Left empty but still added to the message: its presence turns the DMA answer to NO, and the
  // reset then has something to undo.
  APMPBConsentConfig consent;
  auto config = configured(ConfigBuilder()
                               .version(3)
                               .setting("measurement.upload.max_events_per_day", "7")
                               .eventRule("e", true)
                               .dataControl("d")
                               .consent(consent));
  // Reading before the reset puts a parsed number in the cache, so the reset is tested against
  // that and not just against the raw string.
  EXPECT_EQ(config->maxEventsPerDay(), 7);
  config->reset();
  // Without a configuration in force the version is -1.
  EXPECT_EQ(config->version(), -1);
  EXPECT_FALSE(config->cachedValueForKey("measurement.upload.max_events_per_day"));
  // Back to the default, with nothing left of the configured 7.
  EXPECT_EQ(config->maxEventsPerDay(), 100000);
  EXPECT_FALSE(config->eventConfigWithName("e"));
  EXPECT_TRUE(config->dataControls().empty());
  EXPECT_TRUE(config->isDMARegion());
}

TEST_F(RemoteConfigTest, AddressesOfUploadAndConfiguration) {
  MeasurementEndpoints endpoints;
  endpoints.upload = "https://up.example.test/a";
  endpoints.alternativeUpload = "https://alt.example.test/a";
  endpoints.configurationBase = "https://config.example.test";
  // Each call builds an independent configuration with its own copy of the environment, so status
  // and subdomain can be varied freely.
  const auto make = [&](std::int64_t trackingStatus, std::optional<std::string_view> subdomain) {
    auto env = environment();
    env.endpoints = endpoints;
    env.identitySupport = std::make_shared<FixedTrackingStatus>(trackingStatus);
    auto config = std::make_shared<APMRemoteConfig>(std::string(kAppID), env);
    ConfigBuilder builder;
    builder.setting("k", "v");
    // An empty subdomain is still written to the message, while a missing one leaves the field
    // unset; both have to produce an address without a prefix.
    if (subdomain) builder.string(APMPBMeasurementConfig::kUploadSubdomain, *subdomain);
    config->useMeasurementConfig(builder);
    return config;
  };
  // Consent status 3 selects the alternative address, whereas 2 and -1 get the regular one. The
  // subdomain goes in front of the host and brings its own dot, so an empty one must not leave a
  // stray dot behind.
  EXPECT_EQ(make(3, "x")->uploadURL(), "https://x.alt.example.test/a");
  EXPECT_EQ(make(3, "")->uploadURL(), "https://alt.example.test/a");
  EXPECT_EQ(make(2, "x")->uploadURL(), "https://x.up.example.test/a");
  EXPECT_EQ(make(-1, std::nullopt)->uploadURL(), "https://up.example.test/a");
  EXPECT_EQ(make(3, "x")->uploadSubdomain(), "x");

  auto config = make(0, std::nullopt);
  // The app ID becomes part of the path and the rest goes into the query: 110100 as vud_version
  // and 3 as runtime_version.
  EXPECT_EQ(config->remoteConfigURL("ios", 110100, 3),
            "https://config.example.test/config/app/1:123:ios:abc?platform=ios&runtime_version=3&vud_version=110100");
  // An empty platform gives no address at all, and an error is logged, instead of a request with
  // an empty parameter.
  EXPECT_EQ(config->remoteConfigURL("", 110100, 3), std::nullopt);
  EXPECT_EQ(takeSampled(), "1:1E_110100:Cannot create a URL to fetch a configuration with empty platform");
}

}  // namespace
}  // namespace measurement::testing
