#pragma once

#include <string_view>

namespace platform {

// File name extension of a preferences domain's file.
inline constexpr std::string_view kPreferencesFileExtension = ".plist";
// Appended to a damaged preferences file's name when it is kept aside; a
// number follows from the second one on ("<domain>.plist.corrupt-2").
inline constexpr std::string_view kCorruptFileSuffix = ".corrupt";

// Console subsystem of the preferences' messages.
inline constexpr std::string_view kPreferencesLogSubsystem = "platform.preferences";

// Standard domain of a process whose package names no identifier and whose
// name cannot serve either.
inline constexpr std::string_view kFallbackStandardDomain = "application";

// Seconds between the first unsaved change of a domain and its write.
inline constexpr double kDefaultPreferencesWriteDelay = 1.0;

}  // namespace platform
