#pragma once

#include <cstdint>
#include <string_view>

namespace measurement {

// The measurement library's version string.
inline constexpr std::string_view kMeasurementLibraryVersionString = "110100000";

// The version string without its last three characters, as a number
// (110100); 0 for a string shorter than 4 characters or not numeric.
std::int64_t libraryVersionFromString(std::string_view version);
std::int64_t measurementLibraryVersion();

}  // namespace measurement
