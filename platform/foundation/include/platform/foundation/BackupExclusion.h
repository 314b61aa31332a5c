#pragma once

#include <filesystem>

#include "platform/foundation/Result.h"

namespace platform::files {

// Marks a file or folder as one that device backups leave out (kept as an
// extended attribute of the file, so it moves with it and vanishes with it).
// Fails when the path does not exist or the file system keeps no attributes.
Result<void> setExcludedFromBackup(const std::filesystem::path& path, bool excluded = true);
bool isExcludedFromBackup(const std::filesystem::path& path);
// Whether the file system that holds `path` (an existing file or folder)
// keeps the mark at all; some (tmpfs on older kernels, some network file
// systems) keep no user attributes.
bool canExcludeFromBackup(const std::filesystem::path& path);

}  // namespace platform::files
