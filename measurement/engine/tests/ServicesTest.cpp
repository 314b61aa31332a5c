/*
 * Checks what the engine answers when little or nothing has been configured, and how overrides
 * change that. The settings tests build a DefaultConfigurationServices, take a remote
 * configuration from it and read values through it; text written to the services' overrides shows
 * up in a configuration already handed out, so one object can be read before and after a change.
 * Further tests cover the addresses and blocklists of a configuration, the ranking of consent
 * sources, and the neutral neighbours that MeasurementServices::defaults supplies. The measurement
 * services are process-wide, so the test that replaces them also has to put them back.
 */
#include "measurement/foundation/testing/MonitorFixture.h"

#include "measurement/engine/ConfigSettings.h"
#include "measurement/engine/CurlNetwork.h"
#include "measurement/engine/MeasurementServices.h"

#include "measurement/foundation/FoundationHooks.h"

#include <cmath>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace measurement::testing {
namespace {

// The default of the setting with this key, as a double; NaN when no
// setting has the key.
double defaultOfKey(RemoteConfig& config, std::string_view key) {
  // The settings differ in value type, so each entry is a variant of pointers and std::visit calls
  // the get that fits. The cast then brings them all to double: a switch that is on reads as 1,
  // one that is off as 0.
  for (const auto& any : remoteSettings::kAll) {
    double value = std::nan("");
    std::visit(
        [&](const auto* setting) {
          if (setting->key == key) value = static_cast<double>(config.get(*setting));
        },
        any);
    // NaN means "not this entry". A default of 0 is a real answer and ends the search, which a
    // zero sentinel could not tell from a miss.
    if (!std::isnan(value)) return value;
  }
  // NaN compares unequal to every number, so a table key that no setting has fails its comparison,
  // even where the expected value is 0.
  return std::nan("");
}

TEST(EngineSettings, EverySettingTheEngineReadsAnswersItsDefault) {
  // The expected numbers are in the unit that get returns, which need not be the unit the key
  // names: the key ending in sample_period_millis is expected as 86400. Switches are written as 0
  // and 1 so that one table can hold them beside counts and intervals.
  const struct {
    std::string_view key;
    double value;
  } settings[] = {
      {"measurement.upload.interval", 3600},
      {"measurement.upload.initial_upload_delay_time", 15},
      {"measurement.upload.realtime_upload_interval", 10},
      {"measurement.upload.debug_upload_interval", 1},
      {"measurement.upload.retry_count", 6},
      {"measurement.upload.retry_time", 1800},
      {"measurement.upload.backoff_period", 43200},
      {"measurement.skan.first_window.upload_interval_sec", 1800},
      {"measurement.skan.update_conversion_value_enabled", 0},
      {"measurement.upload.max_bundles_created_per_iteration", 100},
      {"measurement.upload.max_bundles", 100},
      {"measurement.upload.max_batch_size", 65536},
      {"measurement.upload.max_events_per_bundle", 1000},
      {"measurement.network.network_timeout", 60},
      {"measurement.quality.checksum", 0},
      {"measurement.network.background_session_enabled", 0},
      {"measurement.tcf_enabled", 1},
      {"measurement.upload.dma_consent_enabled", 1},
      {"measurement.attmas_gate", 0},
      {"measurement.upload.blacklist_internal", 0},
      {"measurement.upload.blacklist_public", 0},
      {"measurement.event_sampling_enabled", 0},
      {"measurement.account.time_zone_offset_minutes", 0},
      {"measurement.collection.redundant_engagement_removal_enabled", 0},
      {"measurement.collection.efficient_engagement_reporting_enabled", 0},
      {"measurement.monitoring.sample_period_millis", 86400},
      {"measurement.session_stitching_token_enabled", 0},
      {"measurement.upload.max_conversions_per_day", 10000},
      {"measurement.upload.max_realtime_events_per_day", 10},
      {"measurement.dma.dcu_event_max_realtime_daily_count", 1},
      {"measurement.dma.dcu_event_enabled", 1},
      {"measurement.upload.max_events_per_day", 100000},
      {"measurement.upload.max_error_events_per_day", 1000},
      {"measurement.upload.max_public_events_per_day", 50000},
      {"measurement.upload.max_event_name_cardinality", 2000},
      {"measurement.upload.max_public_event_params", 100},
      {"measurement.upload.max_public_user_properties", 100},
      {"measurement.store.max_stored_events_per_app", 100000},
      {"measurement.upload.max_queue_time", 2419200},
      {"measurement.upload.stale_data_deletion_interval", 86400},
      {"measurement.attribution.cache.ttl", 604800},
      {"measurement.api.session_id", 1},
      {"measurement.regional_defaults_enabled", 1},
      {"measurement.upload.max_event_parameter_value_length", 500},
  };
  DefaultConfigurationServices services;
  auto& config = *services.defaultRemoteConfig();
  for (const auto& setting : settings) {
    EXPECT_EQ(defaultOfKey(config, setting.key), setting.value) << setting.key;
  }
}

// A text is read as a decimal number, scaled to the setting's unit, checked against its range and
// then converted to its type. For maxBundlesCreatedPerIteration, "2500" scales to 2.5, is in range
// and truncates to 2, while "500" scales to 0.5, misses the minimum of 1 and gives the default of
// 100.
TEST(EngineSettings, ConfiguredStringsFollowTheReadingRules) {
  using namespace remoteSettings;
  // Text that is no finite decimal number ends the same way as a number out of range, with the
  // default: "ten", the empty text, "inf" and "0x10" all give 100000. Surrounding blanks, a
  // leading plus sign and an exponent are accepted.
  const struct {
    remoteSettings::AnySetting setting;
    std::string_view text;
    double value;
  } cases[] = {
      {&maxEventsPerDay, "5", 5},
      {&maxEventsPerDay, " 2500 ", 2500},
      {&maxEventsPerDay, "12.9", 12},
      {&maxEventsPerDay, "1e3", 1000},
      {&maxEventsPerDay, "-1", 100000},       // below the minimum: the default, not clamped
      {&maxEventsPerDay, "1000001", 100000},  // above the maximum
      {&maxEventsPerDay, "ten", 100000},
      {&maxEventsPerDay, "", 100000},
      {&maxEventsPerDay, "inf", 100000},
      {&maxEventsPerDay, "0x10", 100000},
      {&analyticsAccountTimeZoneOffsetMinutes, "-900", -900},
      {&analyticsAccountTimeZoneOffsetMinutes, "+60", 60},
      {&uploadMaxSizeLimitBytes, "10485760", 10485760},
      {&uploadingInterval, "60000", 60},      // milliseconds in, seconds out
      {&uploadingInterval, "15500.9", 15.5},  // whole milliseconds
      {&uploadingInterval, "14999", 3600},    // 14.999 s is below 15 s
      {&maxBundlesCreatedPerIteration, "100000", 100},
      {&maxBundlesCreatedPerIteration, "2500", 2},
      {&maxBundlesCreatedPerIteration, "500", 100},  // 0.5 is below 1
      {&blocklistInternal, "1", 1},
      {&blocklistInternal, "0", 0},
      {&blocklistInternal, "0.5", 0},  // accepted, truncates to 0
      {&tcfFeatureEnabled, "2", 1},    // outside 0...1: the default
      {&tcfFeatureEnabled, "yes", 1},
  };
  DefaultConfigurationServices services;
  auto& config = *services.defaultRemoteConfig();
  for (const auto& c : cases) {
    std::visit(
        [&](const auto* setting) {
          // The override is set after the configuration was obtained, so the read also shows that
          // get looks the text up at the time of the call.
          services.overrides().set(setting->key, std::string(c.text));
          EXPECT_EQ(static_cast<double>(config.get(*setting)), c.value)
              << setting->key << " = '" << c.text << "'";
          // Taking the override out again keeps the rows independent of each other, whatever their
          // order.
          services.overrides().set(setting->key, std::nullopt);
        },
        c.setting);
  }
}

// With the process's monitor of a test, as the engine runs them.
class FoundationDefaults : public MonitorFixture {
 protected:
  FoundationDefaults() : MonitorFixture(6) {}
};

TEST_F(FoundationDefaults, AgreeWithTheConfiguration) {
  // The services object is a temporary that ends with this statement; the configuration is used
  // after it, through the pointer kept here.
  auto config = DefaultConfigurationServices().defaultRemoteConfig();
  // The free functions are called without any configuration, yet have to answer what the engine's
  // settings of the same names answer. Changing a default on one side alone fails here.
  EXPECT_EQ(maxPublicEventParameterValueLength(),
            config->get(remoteSettings::maxPublicEventParameterValueLength));
  EXPECT_EQ(maxPublicEventParams(), config->get(remoteSettings::maxPublicEventParams));
  EXPECT_EQ(itemScopedCustomParameterEnabled(),
            config->get(remoteSettings::itemScopedCustomParameterEnabled));
  EXPECT_EQ(maxItemScopedCustomParameters(),
            config->get(remoteSettings::maxItemScopedCustomParameters));
  EXPECT_EQ(adIDCacheTime(), config->get(remoteSettings::adIDCacheTime));
  EXPECT_EQ(gateIDFAOnATTMASEnabled(), config->get(remoteSettings::gateIDFAOnATTMASEnabled));
}

// The two switches act on separate groups of names: a leading underscore puts "_f" under the
// internal switch, while "purchase" falls under the public one. The public switch is turned on
// first, so the check on "_f" in between proves that it does not reach internal names.
TEST(EngineSettings, DefaultConfigurationBlocklistsByTheSwitchesAndFetchesOnlyWithAnAppID) {
  DefaultConfigurationServices services;
  auto& shared = *services.defaultRemoteConfig();
  EXPECT_FALSE(shared.isEventBlocklisted("purchase"));
  services.overrides().set("measurement.upload.blacklist_public", "1");
  EXPECT_TRUE(shared.isEventBlocklisted("purchase"));
  EXPECT_FALSE(shared.isEventBlocklisted("_f"));
  services.overrides().set("measurement.upload.blacklist_internal", "1");
  EXPECT_TRUE(shared.isEventBlocklisted("_f"));

  // The shared configuration belongs to no app, so there is no address to fetch from, and the
  // answer is nullopt rather than an address with a gap in it.
  EXPECT_EQ(shared.remoteConfigURL("ios", 110100, 0), std::nullopt);
  // The host lies under .invalid, a top-level domain reserved so that it never resolves; without
  // configured endpoints no upload can reach a real server.
  EXPECT_EQ(shared.uploadURL(), "https://upload.measurement.invalid/a");
  EXPECT_EQ(shared.version(), -1);
  EXPECT_EQ(shared.samplingRateForEvent("purchase"), 1);
  EXPECT_EQ(shared.eventEditing(), nullptr);
}

TEST(EngineSettings, ControllerConfigurationAddressesItsApp) {
  MeasurementEndpoints endpoints;
  endpoints.configurationBase = "https://127.0.0.1:8443";
  DefaultConfigurationServices services(endpoints);
  // An empty app ID yields no configuration at all, so callers have to check the pointer before
  // using it.
  EXPECT_EQ(services.makeRemoteConfig("", nullptr), nullptr);
  auto config = services.makeRemoteConfig("1:123:ios:abc", nullptr);
  ASSERT_TRUE(config);
  // The address is the base, the fixed path, the app ID and then the query. The second argument,
  // 110100, ends up as vud_version and the third, 0, as runtime_version, so the order in the call
  // is not the order in the query.
  EXPECT_EQ(config->remoteConfigURL("ios", 110100, 0),
            "https://127.0.0.1:8443/config/app/"
            "1:123:ios:abc?platform=ios&runtime_version=0&vud_version=110100");
  EXPECT_EQ(config->remoteConfigURL("", 110100, 0), std::nullopt);
  services.overrides().set("measurement.upload.max_events_per_day", "7");
  EXPECT_EQ(config->get(remoteSettings::maxEventsPerDay), 7)
      << "every configuration reads the overrides";
}

TEST(EngineConsent, DefaultConsentKeepsSettingsAndRanksSources) {
  DefaultConsentState consent;
  EXPECT_EQ(consent.consentSource(), 100);
  EXPECT_FALSE(consent.consentSettings());
  // A lower number generally outranks a higher one, and a source may replace itself, as 20 over 20
  // shows. The exception is the pair 5 and 10, where each may replace the other; a plain "less or
  // equal" would refuse 10 over 5.
  const struct {
    int current;
    int candidate;
    bool higher;
  } ranks[] = {{100, 40, true}, {40, 30, true}, {30, 40, false}, {20, 20, true}, {10, 5, true},
               {5, 10, true},   {5, 20, false}, {20, 5, true},   {10, 30, false}};
  for (const auto& rank : ranks) {
    consent.setConsentSource(rank.current);
    EXPECT_EQ(consent.isConsentSourceHigherPriority(rank.candidate), rank.higher)
        << rank.candidate << " over " << rank.current;
  }

  // The second update names no source and leaves the first one's 10 in place. Its settings are
  // merged with those stored, so ad_storage survives an update that mentions only
  // analytics_storage.
  consent.updateSettings({{"ad_storage", "denied"}}, 10);
  consent.updateSettings({{"analytics_storage", "denied"}});
  EXPECT_EQ(consent.consentSource(), 10);
  EXPECT_EQ(consent.consentSettings(),
            (ConsentSettings{{"ad_storage", "denied"}, {"analytics_storage", "denied"}}));
  // The default state stores a "denied" setting but does not act on it; a state that should
  // enforce consent has to override these queries.
  EXPECT_FALSE(consent.isAnalyticsStorageDenied()) << "denies nothing";
  EXPECT_FALSE(consent.isAdStorageDenied());
  EXPECT_EQ(consent.consentSignals(), "");

  // Dropping the settings also returns the source to 100, its initial value, from which any source
  // in the table above can take over.
  consent.setConsentSettings(std::nullopt);
  EXPECT_EQ(consent.consentSource(), 100);

  platform::plist::Dictionary options{
      {"ad_storage", platform::plist::Value(std::string("granted"))},
      {"ZAVIZEZI_ANALYTICS_COLLECTION_ENABLED", platform::plist::Value(true)},
      {"ad_user_data", platform::plist::Value(std::int64_t{1})}};
  // Only ad_storage with its string value comes through. The collection switch is dropped, and so
  // is ad_user_data, whose value here is an integer.
  EXPECT_EQ(consent.consentSettingsFromDictionary(options),
            (ConsentSettings{{"ad_storage", "granted"}}));
}

TEST(EngineServices, DefaultNeighboursAnswerNeutrally) {
  auto services = MeasurementServices::defaults();
  ASSERT_TRUE(services.configuration && services.reporters && services.interpreter);
  auto network = services.makeNetwork(services.endpoints.reachabilityHost());
  EXPECT_TRUE(dynamic_cast<CurlNetwork*>(network.get()));
  EXPECT_EQ(services.interpreter->runtimeVersion(), 0);
  auto& reporters = *services.reporters;
  EXPECT_TRUE(reporters.screenViewReporter().isAppActive());
  EXPECT_FALSE(reporters.isVersionSameAsOriginalVersion());

  auto audience = services.configuration->makeAudience(nullptr);
  ASSERT_TRUE(audience);
  auto cache = audience->makeTimestampsCache();
  EXPECT_TRUE(audience->evaluateFiltersForUserProperty(APMPBUserAttribute(), cache.get(), 0.0));
  // The audience was made with nullptr and holds no results, which it reports as a present but
  // empty list; a missing list would fail the assertion.
  auto results = audience->resultsForBundling(nullptr);
  ASSERT_TRUE(results);
  EXPECT_TRUE(results->empty());
}

TEST(EngineServices, ProcessServicesCanBeReplacedForAWhile) {
  // The pointer is kept to compare identity later: after the inner block the very same services
  // object has to be back, not an equal copy.
  auto before = measurementServices();
  ASSERT_TRUE(before);
  {
    MeasurementEndpoints endpoints;
    endpoints.upload = "https://127.0.0.1:9/a";
    ScopedMeasurementServices scoped(MeasurementServices::defaults(endpoints));
    EXPECT_EQ(measurementServices()->endpoints.upload, "https://127.0.0.1:9/a");
  }
  EXPECT_EQ(measurementServices(), before);
  // Setting returns the services that were installed before. They go back at the end, since the
  // defaults put in by null would otherwise stay for every later test in the process.
  auto previous = setMeasurementServices(nullptr);
  EXPECT_TRUE(measurementServices()) << "null installs the defaults";
  setMeasurementServices(previous);
}

}  // namespace
}  // namespace measurement::testing
