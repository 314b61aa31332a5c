#pragma once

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
