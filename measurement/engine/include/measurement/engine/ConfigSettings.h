/*
 * Holds the table of remotely configurable settings as compile-time constants and declares the
 * functions that turn a configured string into a typed answer. Each constant carries its own key,
 * default and bounds, and its type argument picks the conversion overload and so the unit rule.
 * The kAll array points at the constants through a variant, so code can visit settings of
 * different types in one pass. That array is kept by hand: a new constant also needs its own entry
 * there, and a new value type needs a variant alternative and an overload. The constants are
 * inline, so a setting has one address across the program.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace measurement {

// One typed setting of the measurement configuration: the getter that names
// it, the key the server sends it under, and its default and inclusive
// bounds in the unit it is answered in. Settings arrive as strings; a value
// that does not parse or lies outside the bounds answers the default (it is
// not clamped).
//
// `T` is the answer's type: std::int32_t, std::int64_t, bool (a number in
// 0...1 read as an integer; 1 is true) or double (a time, configured in
// milliseconds and answered in seconds).
template <class T>
struct ConfigSetting {
  // The constants below fill these members by position, so their order is part of the format of
  // each entry. Both views refer to string literals there, which live for the whole program; a
  // setting built over a temporary string would be left with dangling views.
  std::string_view getter;
  // This is the spelling that has to match the server. It cannot be derived from the getter, since
  // several entries word the two differently.
  std::string_view key;
  // Default, minimum and maximum share one type, so swapping two of them in an entry still
  // compiles. Every entry below keeps minimum <= default <= maximum, so the fallback is itself a
  // legal value.
  T defaultValue;
  T minimum;
  // Because the bounds reject and do not clamp, a value just past this one jumps back to the
  // default. With a default of 100 and a maximum of 500, "500" answers 500 but "501" answers 100.
  T maximum;
  // A count configured the way times are (divided by 1000 before the bounds
  // apply, then truncated).
  bool readAsSeconds = false;
  // An experiment flag of this name, when the experiment service has one,
  // wins over the setting.
  std::string_view experimentFlag = {};
};

// The settings of the measurement configuration, in the configuration's
// own order.
namespace remoteSettings {
// clang-format off
inline constexpr ConfigSetting<double> uploadingBackoffInterval{"uploadingBackoffInterval", "measurement.upload.backoff_period", 43200, 3600, 604800};
// Zero lies within the bounds here, so a configured "0" is a real answer and does not bring back
// the default. Callers have to cope with a limit of zero.
inline constexpr ConfigSetting<std::int32_t> maxAudienceCount{"maxAudienceCount", "measurement.audience.max_count", 100, 0, 500};
inline constexpr ConfigSetting<std::int32_t> maxFiltersPerAudience{"maxFiltersPerAudience", "measurement.audience.filter_max_count_per_audience", 10, 0, 100};
inline constexpr ConfigSetting<std::int32_t> maxFilterResultCount{"maxFilterResultCount", "measurement.audience.filter_result_max_count", 200, 0, 2000};
inline constexpr ConfigSetting<std::int32_t> maxParametersPerFilter{"maxParametersPerFilter", "measurement.audience.parameter_max_count_filter", 25, 0, 250};
inline constexpr ConfigSetting<double> databaseDeleteStaleBundlesInterval{"databaseDeleteStaleBundlesInterval", "measurement.upload.stale_data_deletion_interval", 86400, 3600, 604800};
// The numbers are seconds: 28 days by default, between 7 and 91 days. The configured string is in
// milliseconds, so the default would arrive as "2419200000", which is more than a 32-bit signed
// integer can hold.
inline constexpr ConfigSetting<double> maxQueueTime{"maxQueueTime", "measurement.upload.max_queue_time", 2419200, 604800, 7862400};
// The default is one second, not one day; a day is the upper bound. "0" is accepted and answers 0.
inline constexpr ConfigSetting<double> adIDCacheTime{"adIDCacheTime", "measurement.ad_id_cache_time", 1, 0, 86400};
inline constexpr ConfigSetting<bool> gateIDFAOnATTMASEnabled{"gateIDFAOnATTMASEnabled", "measurement.attmas_gate", false, false, true};
// The default is one day, configured as "86400000". The key names milliseconds, but the answer is
// in seconds like the other double settings.
inline constexpr ConfigSetting<double> monitoringSamplePeriod{"monitoringSamplePeriod", "measurement.monitoring.sample_period_millis", 86400, 0, 604800};
inline constexpr ConfigSetting<bool> isNetworkBackgroundSessionEnabled{"isNetworkBackgroundSessionEnabled", "measurement.network.background_session_enabled", false, false, true};
// A string of "20000" means 20 seconds, which is below the minimum, so the answer is 60 and not
// 30.
inline constexpr ConfigSetting<double> networkTimeout{"networkTimeout", "measurement.network.network_timeout", 60, 30, 3600};
inline constexpr ConfigSetting<double> sessionDefaultMinimumInterval{"sessionDefaultMinimumInterval", "measurement.session.default_minimum_interval", 10, 0, 86400};
inline constexpr ConfigSetting<double> sessionDefaultTimeoutInterval{"sessionDefaultTimeoutInterval", "measurement.session.default_timeout_interval", 1800, 0, 86400};
inline constexpr ConfigSetting<double> sessionEventUserEngagementInterval{"sessionEventUserEngagementInterval", "measurement.session.event_user_engagement_interval", 3600, 0, 86400};
inline constexpr ConfigSetting<bool> efficientEngagementReportingEnabled{"efficientEngagementReportingEnabled", "measurement.collection.efficient_engagement_reporting_enabled", false, false, true};
inline constexpr ConfigSetting<bool> redundantEngagementRemovalEnabled{"redundantEngagementRemovalEnabled", "measurement.collection.redundant_engagement_removal_enabled", false, false, true};
inline constexpr ConfigSetting<std::int32_t> maxConversionsPerDay{"maxConversionsPerDay", "measurement.upload.max_conversions_per_day", 10000, 0, 1000000};
inline constexpr ConfigSetting<std::int32_t> maxEventsPerDay{"maxEventsPerDay", "measurement.upload.max_events_per_day", 100000, 0, 1000000};
// Bounds are checked per setting. Nothing in this table keeps this limit at or below
// maxEventsPerDay, although the defaults (50000 and 100000) are ordered that way.
inline constexpr ConfigSetting<std::int32_t> maxPublicEventsPerDay{"maxPublicEventsPerDay", "measurement.upload.max_public_events_per_day", 50000, 0, 1000000};
inline constexpr ConfigSetting<std::int32_t> maxErrorEventsPerDay{"maxErrorEventsPerDay", "measurement.upload.max_error_events_per_day", 1000, 0, 1000000};
inline constexpr ConfigSetting<std::int32_t> maxTrackedCurrencies{"maxTrackedCurrencies", "measurement.lifetimevalue.max_currency_tracked", 4, 1, 100};
// Default and maximum are equal, so the server can only lower this limit, down to 25. Raising it
// takes a change to the maximum here. The same holds for the next two settings.
inline constexpr ConfigSetting<std::int32_t> maxPublicUserProperties{"maxPublicUserProperties", "measurement.upload.max_public_user_properties", 100, 25, 100};
inline constexpr ConfigSetting<std::int32_t> maxEventNameCardinality{"maxEventNameCardinality", "measurement.upload.max_event_name_cardinality", 2000, 500, 2000};
inline constexpr ConfigSetting<std::int32_t> maxPublicEventParams{"maxPublicEventParams", "measurement.upload.max_public_event_params", 100, 25, 100};
inline constexpr ConfigSetting<std::int32_t> maxEventsStored{"maxEventsStored", "measurement.store.max_stored_events_per_app", 100000, 0, 1000000};
// Here the minimum does catch a string given in seconds: "3600" becomes 3.6, falls below 15 and
// answers the default of 3600.
inline constexpr ConfigSetting<double> uploadingInterval{"uploadingInterval", "measurement.upload.interval", 3600, 15, 86400};
inline constexpr ConfigSetting<double> uploadingInitialDelayInterval{"uploadingInitialDelayInterval", "measurement.upload.initial_upload_delay_time", 15, 1, 86400};
inline constexpr ConfigSetting<std::int64_t> uploadMaxBundlesLimit{"uploadMaxBundlesLimit", "measurement.upload.max_bundles", 100, 1, 10000};
inline constexpr ConfigSetting<std::int64_t> uploadMaxEventsPerBundle{"uploadMaxEventsPerBundle", "measurement.upload.max_events_per_bundle", 1000, 1, 1000000};
// The default is 64 KiB and the maximum 10 MiB. The value is a plain byte count, so no division by
// 1000 applies.
inline constexpr ConfigSetting<std::int64_t> uploadMaxSizeLimitBytes{"uploadMaxSizeLimitBytes", "measurement.upload.max_batch_size", 65536, 0, 10485760};
inline constexpr ConfigSetting<std::int32_t> uploadingRetryCount{"uploadingRetryCount", "measurement.upload.retry_count", 6, 1, 24};
inline constexpr ConfigSetting<double> uploadingRetryInterval{"uploadingRetryInterval", "measurement.upload.retry_time", 1800, 60, 86400};
// The trailing true sets readAsSeconds, so the string must be a thousand times the wanted count.
// "250000" answers 250 and "2500" becomes 2.5 and answers 2. A bare "250" becomes 0.25, fails the
// minimum of 1 and answers the default of 100.
inline constexpr ConfigSetting<std::int32_t> maxBundlesCreatedPerIteration{"maxBundlesCreatedPerIteration", "measurement.upload.max_bundles_created_per_iteration", 100, 1, 10000, true};
inline constexpr ConfigSetting<std::int32_t> maxRealtimeEventCountPerDay{"maxRealtimeEventCountPerDay", "measurement.upload.max_realtime_events_per_day", 10, 0, 10};
// Default and minimum are both one second, so configuration can only lengthen this interval, up to
// 15 seconds.
inline constexpr ConfigSetting<double> uploadingDebugModeInterval{"uploadingDebugModeInterval", "measurement.upload.debug_upload_interval", 1, 1, 15};
inline constexpr ConfigSetting<double> uploadingRealTimeInterval{"uploadingRealTimeInterval", "measurement.upload.realtime_upload_interval", 10, 10, 15};
// The constant and its key use different words. Renaming the constant is a local change, but the
// key must stay as the server sends it.
inline constexpr ConfigSetting<bool> blocklistInternal{"blocklistInternal", "measurement.upload.blacklist_internal", false, false, true};
inline constexpr ConfigSetting<bool> blocklistPublic{"blocklistPublic", "measurement.upload.blacklist_public", false, false, true};
inline constexpr ConfigSetting<bool> isEventSamplingEnabled{"isEventSamplingEnabled", "measurement.event_sampling_enabled", false, false, true};
// The only setting whose minimum is negative, so a sign in the string matters. The range is 15
// hours either way: "-480" answers -480, eight hours below zero, while "-901" answers 0.
inline constexpr ConfigSetting<std::int32_t> analyticsAccountTimeZoneOffsetMinutes{"analyticsAccountTimeZoneOffsetMinutes", "measurement.account.time_zone_offset_minutes", 0, -900, 900};
inline constexpr ConfigSetting<bool> checksumEnabled{"checksumEnabled", "measurement.quality.checksum", false, false, true};
inline constexpr ConfigSetting<bool> appBackgroundedEventEnabled{"appBackgroundedEventEnabled", "measurement.lifecycle.app_backgrounded_tracking", false, false, true};
// For a flag that defaults to true, bad input leaves it on. The text "false" is not a number and
// so answers true; "0" turns it off.
inline constexpr ConfigSetting<bool> appInBackgroundParameterEnabled{"appInBackgroundParameterEnabled", "measurement.lifecycle.app_in_background_parameter", true, false, true};
inline constexpr ConfigSetting<bool> itemScopedCustomParameterEnabled{"itemScopedCustomParameterEnabled", "measurement.item_scoped_custom_parameter_enabled", true, false, true};
inline constexpr ConfigSetting<std::int32_t> maxItemScopedCustomParameters{"maxItemScopedCustomParameters", "measurement.upload.max_item_scoped_custom_parameters", 27, 10, 35};
inline constexpr ConfigSetting<std::int32_t> maxPublicEventParameterValueLength{"maxPublicEventParameterValueLength", "measurement.upload.max_event_parameter_value_length", 500, 100, 500};
inline constexpr ConfigSetting<bool> tcfFeatureEnabled{"tcfFeatureEnabled", "measurement.tcf_enabled", true, false, true};
inline constexpr ConfigSetting<bool> dcuEventFeatureEnabled{"dcuEventFeatureEnabled", "measurement.dma.dcu_event_enabled", true, false, true};
inline constexpr ConfigSetting<std::int32_t> maxRealtimeDCUEventCountPerDay{"maxRealtimeDCUEventCountPerDay", "measurement.dma.dcu_event_max_realtime_daily_count", 1, 0, 10};
inline constexpr ConfigSetting<bool> PSMFeatureEnabled{"PSMFeatureEnabled", "measurement.psm_enabled", true, false, true};
inline constexpr ConfigSetting<std::int32_t> maxPSMStartCount{"maxPSMStartCount", "measurement.psm_start_count", 3, 0, 10};
inline constexpr ConfigSetting<std::int32_t> maxPSMRetryCount{"maxPSMRetryCount", "measurement.psm_retry_count", 5, 0, 10};
inline constexpr ConfigSetting<double> PSMRetryInterval{"PSMRetryInterval", "measurement.psm_retry_interval", 300, 30, 1800};
// A prefix of n bits can take 2^n values, so the default of 14 gives 16384, and the bounds run
// from 64 to 1048576.
inline constexpr ConfigSetting<std::int32_t> hashPrefixBitLengthEmail{"hashPrefixBitLengthEmail", "measurement.psm_prefix_email", 14, 6, 20};
inline constexpr ConfigSetting<std::int32_t> hashPrefixBitLengthPhone{"hashPrefixBitLengthPhone", "measurement.psm_prefix_phone", 11, 6, 18};
// An integer setting, so the string is the number of days itself: "30" answers 30, with no
// conversion from milliseconds.
inline constexpr ConfigSetting<std::int32_t> maxSignInDelayInDays{"maxSignInDelayInDays", "measurement.psm_signin_delay", 60, 7, 90};
inline constexpr ConfigSetting<bool> isDeferredDeepLinkEnabled{"isDeferredDeepLinkEnabled", "measurement.ddl.enabled", true, false, true};
inline constexpr ConfigSetting<std::int32_t> maxDeferredDeepLinkRetryCount{"maxDeferredDeepLinkRetryCount", "measurement.ddl.retry_count", 5, 0, 10};
inline constexpr ConfigSetting<double> attributionCacheTTLInterval{"attributionCacheTTLInterval", "measurement.attribution.cache.ttl", 604800, 86400, 2592000};
inline constexpr ConfigSetting<double> remoteConfigCacheTimeInterval{"remoteConfigCacheTimeInterval", "measurement.config.cache_time", 3600, 60, 86400};
inline constexpr ConfigSetting<bool> isSessionIDEnabled{"isSessionIDEnabled", "measurement.api.session_id", true, false, true};
// The false before the flag name is readAsSeconds, spelled out only because the flag is the next
// positional member. The flag's name is separate from the key, and both must be kept.
inline constexpr ConfigSetting<bool> sessionStitchingTokenFeatureEnabled{"sessionStitchingTokenFeatureEnabled", "measurement.session_stitching_token_enabled", false, false, true, false, "session_stitching_token_feature_enabled"};
inline constexpr ConfigSetting<bool> SKANUpdateConversionValueEnabled{"SKANUpdateConversionValueEnabled", "measurement.skan.update_conversion_value_enabled", false, false, true};
// The key ends in "_sec", but the double type puts this under the millisecond rule: "120000"
// answers 120, while "120" becomes 0.12 and falls back to the default. The other SKAN times share
// this trap.
inline constexpr ConfigSetting<double> SKANInitialCVFetchDelay{"SKANInitialCVFetchDelay", "measurement.skan.initial_cv_fetch_delay_sec", 120, 30, 3600};
inline constexpr ConfigSetting<double> SKANCVFetchRetryInterval{"SKANCVFetchRetryInterval", "measurement.skan.cv_fetch_retry_interval_sec", 120, 30, 3600};
inline constexpr ConfigSetting<std::int32_t> SKANCVFetchRetryLimit{"SKANCVFetchRetryLimit", "measurement.skan.cv_fetch_retry_limit", 4, 1, 10};
// The first-window settings are independent of the general ones above and do not inherit from
// them. This delay has a lower default and minimum, 20 and 1 seconds against 120 and 30.
inline constexpr ConfigSetting<double> SKANFirstWindowCVFetchDelay{"SKANFirstWindowCVFetchDelay", "measurement.skan.first_window.initial_cv_fetch_delay_sec", 20, 1, 3600};
inline constexpr ConfigSetting<double> SKANFirstWindowCVFetchRetryInterval{"SKANFirstWindowCVFetchRetryInterval", "measurement.skan.first_window.cv_fetch_retry_interval_sec", 120, 30, 3600};
inline constexpr ConfigSetting<std::int32_t> SKANFirstWindowCVFetchRetryLimit{"SKANFirstWindowCVFetchRetryLimit", "measurement.skan.first_window.cv_fetch_retry_limit", 4, 1, 10};
inline constexpr ConfigSetting<double> SKANFirstWindowUploadInterval{"SKANFirstWindowUploadInterval", "measurement.skan.first_window.upload_interval_sec", 1800, 15, 86400};
inline constexpr ConfigSetting<bool> DMAConsentEnabled{"DMAConsentEnabled", "measurement.upload.dma_consent_enabled", true, false, true};
inline constexpr ConfigSetting<bool> regionalDefaultsEnabled{"regionalDefaultsEnabled", "measurement.regional_defaults_enabled", true, false, true, false, "regional_defaults_enabled"};
// clang-format on

using AnySetting =
    std::variant<const ConfigSetting<std::int32_t>*, const ConfigSetting<std::int64_t>*,
                 const ConfigSetting<bool>*, const ConfigSetting<double>*>;
// Every setting above, in order.
inline constexpr AnySetting kAll[] = {
    &uploadingBackoffInterval,
    &maxAudienceCount,
    &maxFiltersPerAudience,
    &maxFilterResultCount,
    &maxParametersPerFilter,
    &databaseDeleteStaleBundlesInterval,
    &maxQueueTime,
    &adIDCacheTime,
    &gateIDFAOnATTMASEnabled,
    &monitoringSamplePeriod,
    &isNetworkBackgroundSessionEnabled,
    &networkTimeout,
    &sessionDefaultMinimumInterval,
    &sessionDefaultTimeoutInterval,
    &sessionEventUserEngagementInterval,
    &efficientEngagementReportingEnabled,
    &redundantEngagementRemovalEnabled,
    &maxConversionsPerDay,
    &maxEventsPerDay,
    &maxPublicEventsPerDay,
    &maxErrorEventsPerDay,
    &maxTrackedCurrencies,
    &maxPublicUserProperties,
    &maxEventNameCardinality,
    &maxPublicEventParams,
    &maxEventsStored,
    &uploadingInterval,
    &uploadingInitialDelayInterval,
    &uploadMaxBundlesLimit,
    &uploadMaxEventsPerBundle,
    &uploadMaxSizeLimitBytes,
    &uploadingRetryCount,
    &uploadingRetryInterval,
    &maxBundlesCreatedPerIteration,
    &maxRealtimeEventCountPerDay,
    &uploadingDebugModeInterval,
    &uploadingRealTimeInterval,
    &blocklistInternal,
    &blocklistPublic,
    &isEventSamplingEnabled,
    &analyticsAccountTimeZoneOffsetMinutes,
    &checksumEnabled,
    &appBackgroundedEventEnabled,
    &appInBackgroundParameterEnabled,
    &itemScopedCustomParameterEnabled,
    &maxItemScopedCustomParameters,
    &maxPublicEventParameterValueLength,
    &tcfFeatureEnabled,
    &dcuEventFeatureEnabled,
    &maxRealtimeDCUEventCountPerDay,
    &PSMFeatureEnabled,
    &maxPSMStartCount,
    &maxPSMRetryCount,
    &PSMRetryInterval,
    &hashPrefixBitLengthEmail,
    &hashPrefixBitLengthPhone,
    &maxSignInDelayInDays,
    &isDeferredDeepLinkEnabled,
    &maxDeferredDeepLinkRetryCount,
    &attributionCacheTTLInterval,
    &remoteConfigCacheTimeInterval,
    &isSessionIDEnabled,
    &sessionStitchingTokenFeatureEnabled,
    &SKANUpdateConversionValueEnabled,
    &SKANInitialCVFetchDelay,
    &SKANCVFetchRetryInterval,
    &SKANCVFetchRetryLimit,
    &SKANFirstWindowCVFetchDelay,
    &SKANFirstWindowCVFetchRetryInterval,
    &SKANFirstWindowCVFetchRetryLimit,
    &SKANFirstWindowUploadInterval,
    &DMAConsentEnabled,
    &regionalDefaultsEnabled,
};
}  // namespace remoteSettings

// A configured setting string as a number: plain decimal notation with an
// optional sign, point and exponent, surrounded by nothing but spaces.
std::optional<double> settingNumberFromString(std::string_view text);

// What a configured string answers for a setting: parsed, converted to the
// setting's unit and checked against its bounds; the default when any of
// that fails.
std::int32_t settingValueFromString(const ConfigSetting<std::int32_t>& setting,
                                    std::string_view text);
// The number parser above yields a double, which is exact for whole numbers up to 2^53, far beyond
// the largest 64-bit bound in the table, 10485760.
std::int64_t settingValueFromString(const ConfigSetting<std::int64_t>& setting,
                                    std::string_view text);
// A number other than 0 or 1 is not simply taken as true: "2" is out of bounds and answers the
// default, so it gives true for tcfFeatureEnabled but false for checksumEnabled.
bool settingValueFromString(const ConfigSetting<bool>& setting, std::string_view text);
// Bounds are in seconds, so the conversion from milliseconds has to come before the check. For
// networkTimeout, "45000" becomes 45 and passes 30 to 3600; checked unconverted, it would be
// rejected.
double settingValueFromString(const ConfigSetting<double>& setting, std::string_view text);

}  // namespace measurement
