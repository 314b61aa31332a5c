#pragma once

#include "measurement/foundation/Error.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace platform {
class Container;
}

// Paths and file operations of the measurement component. Every function
// takes the application container; the process default when none is given.
namespace measurement {

// <Application Support>/Dudero/Measurement/<name>; empty for an empty name.
std::filesystem::path measurementSupportFilePath(std::string_view name);
std::filesystem::path measurementSupportFilePath(std::string_view name, const platform::Container& container);
// The same with ".plist" appended unless the name already ends in it.
std::filesystem::path measurementPlistFilePath(std::string_view name);
std::filesystem::path measurementPlistFilePath(std::string_view name, const platform::Container& container);
// <Library>/Preferences/<suite>.plist; empty for an empty suite.
std::filesystem::path preferencesSuiteFilePath(std::string_view suite);
std::filesystem::path preferencesSuiteFilePath(std::string_view suite, const platform::Container& container);

// Marks the file as left out of device backups. `error` (may be null) is
// written only on failure.
bool excludePathFromBackup(const std::filesystem::path& path, Error* error);
// Removes the file or folder. An empty path fails with code 1.
bool deleteFileAtPath(const std::filesystem::path& path, Error* error);

// Moves a preferences-suite file of an older release into the support folder
// once: answers true when nothing is left to migrate. When both files exist
// the one in the support folder wins and the old one is deleted.
// `forgetSuite` drops the suite's preferences held by the process (called
// whenever the old file is gone).
bool migratePreferencesSuiteFile(std::string_view suite, const platform::Container& container,
                                 const std::function<void(std::string_view suite)>& forgetSuite);

}  // namespace measurement
