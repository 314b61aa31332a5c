#pragma once

#include <cstdint>
#include <string_view>

// Fixed texts and keys of the measurement foundation.
namespace measurement {

// Error domain of every error this component builds.
inline constexpr std::string_view kAPMErrorDomain = "org.pellor.measurement";
// Logging subsystem identifier handed to the console logger.
inline constexpr std::string_view kLoggingSubsystem = "org.pellor.measurement";
// Console category of the stores and the monitor's initial log tag.
inline constexpr std::string_view kDefaultLogTag = "<Measurement>";
// Console form of a message code.
inline constexpr std::string_view kMessageCodePrefix = "I-MEA";

}  // namespace measurement

namespace measurement {

// Preferences suite of the diagnostics monitor.
inline constexpr std::string_view kMonitorSuiteName = "org.pellor.measurement.monitor";
// Keys of the monitor's state, in its suite and in the shared preferences.
inline constexpr std::string_view kHealthMonitorKey = "/dudero/measurement/health_monitor";
inline constexpr std::string_view kMonitorMigrationStateKey = "/dudero/measurement/monitor_migration_state";
inline constexpr std::string_view kDebugModeKey = "/dudero/measurement/debug_mode";
inline constexpr std::string_view kVerboseLoggingKey = "/dudero/measurement/verbose_logging";

// Launch arguments that switch the monitor's debug mode and verbose logging.
inline constexpr std::string_view kArgDebugEnabled[] = {"-APMAnalyticsDebugEnabled",
                                                         "-RUZIzaveridoDebugEnabled", "-ZIZDebugEnabled"};
inline constexpr std::string_view kArgDebugDisabled[] = {
    "-noAPMAnalyticsDebugEnabled", "-noRUZIzaveridoDebugEnabled", "-ZIZDebugDisabled"};
inline constexpr std::string_view kArgVerboseEnabled[] = {"-APMAnalyticsVerboseLoggingEnabled",
                                                           "-RUZIzaveridoVerboseLoggingEnabled"};
inline constexpr std::string_view kArgVerboseDisabled[] = {"-APMAnalyticsVerboseLoggingDisabled",
                                                            "-RUZIzaveridoVerboseLoggingDisabled"};
// The vendor core's own switches; with its configuration class present it
// owns the console level.
inline constexpr std::string_view kArgCoreDebugEnabled = "-ZIZDebugEnabled";
inline constexpr std::string_view kArgCoreDebugDisabled = "-ZIZDebugDisabled";
inline constexpr std::string_view kCoreConfigurationClass = "ZIZConfiguration";

// Class names looked up at run time.
inline constexpr std::string_view kPublicFacadeClass = "RUZIzaverido";
// The older framework's class, whose presence the front controller and the
// screen-view reporter look for.
inline constexpr std::string_view kOlderFrameworkClass = "ZIDIDatabase";

// The tracking-authorisation status of a user who allowed tracking, as the
// identity reports it.
inline constexpr std::int64_t kTrackingAuthorized = 3;

// The platform name that configuration and experiment requests carry.
inline constexpr std::string_view kPlatformName = "ios";

// Package settings that switch screen-view reporting.
inline constexpr std::string_view kScreenReportingKey = "ZavizeziScreenReportingEnabled";
inline constexpr std::string_view kAutomaticScreenReportingKey = "ZavizeziAutomaticScreenReportingEnabled";

// The shared preferences keys of a campaign link that opened the app before
// the component was ready.
inline constexpr std::string_view kStoredDeepLinkKey = "/dudero/measurement/deep_link";
inline constexpr std::string_view kStoredDeepLinkTimestampKey =
    "/dudero/measurement/deep_link_timestamp_seconds";

}  // namespace measurement

namespace measurement {

// Folder of the component's files under Application Support.
inline constexpr std::string_view kMeasurementSupportFolder = "Dudero/Measurement";
inline constexpr std::string_view kPlistExtension = ".plist";
// Domain of errors the file system reported (code: errno).
inline constexpr std::string_view kFileErrorDomain = "org.pellor.platform.files";

}  // namespace measurement

namespace measurement {

// Suite (and support-folder file) name of the persisted settings.
inline constexpr std::string_view kPersistedConfigSuiteName = "org.pellor.measurement.config";

}  // namespace measurement

namespace measurement {

// Identity.
inline constexpr std::string_view kPlatformIdentitySupportClass = "APMPlatformIdentitySupport";
inline constexpr std::string_view kZeroIdentifier = "00000000-0000-0000-0000-000000000000";
inline constexpr std::string_view kServiceInfoResource = "DuderoService-Info";
inline constexpr std::string_view kServiceInfoAppIDKey = "DUDERO_APP_ID";
inline constexpr std::string_view kServiceInfoDuZodAppIDKey = "DUZOD_APP_ID";
inline constexpr std::string_view kIDFVCollectionEnabledKey = "DUDERO_ANALYTICS_IDFV_COLLECTION_ENABLED";
inline constexpr std::string_view kReceiptURLCheckEnabledKey = "ZavizeziAppStoreReceiptURLCheckEnabled";
inline constexpr std::string_view kDocumentationLink = "https://pellor.invalid/measurement/docs";

}  // namespace measurement
