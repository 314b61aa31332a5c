#pragma once

#include <string_view>

// Fixed names of the foundation layer: folders, file suffixes, variables.
namespace platform {

// Container layout, relative to its root.
inline constexpr std::string_view kLibraryFolder = "Library";
inline constexpr std::string_view kPreferencesFolder = "Preferences";
inline constexpr std::string_view kCachesFolder = "Caches";
inline constexpr std::string_view kApplicationSupportFolder = "Application Support";
inline constexpr std::string_view kDocumentsFolder = "Documents";
inline constexpr std::string_view kTemporaryFolder = "tmp";

// Environment variable naming the container root of a program.
inline constexpr std::string_view kContainerVariable = "PELLOR_CONTAINER";

// Environment variable naming the application package folder.
inline constexpr std::string_view kResourcesVariable = "PELLOR_RESOURCES";

// The application package.
inline constexpr std::string_view kResourcesFolder = "resources";
inline constexpr std::string_view kInfoPlistFile = "Info.plist";
inline constexpr std::string_view kLocalizationFolderExtension = ".lproj";
inline constexpr std::string_view kStringTableExtension = ".json";
inline constexpr std::string_view kDefaultStringTable = "Localizable";
inline constexpr std::string_view kDefaultLocalization = "en";
inline constexpr std::string_view kBundleIdentifierKey = "CFBundleIdentifier";
inline constexpr std::string_view kDevelopmentRegionKey = "CFBundleDevelopmentRegion";

// Files a database leaves beside its main file.
inline constexpr std::string_view kJournalSuffix = "-journal";
inline constexpr std::string_view kWalSuffix = "-wal";
inline constexpr std::string_view kShmSuffix = "-shm";

// Marks the temporaries of atomic writes: ".<name>.tmp-XXXXXX".
inline constexpr std::string_view kTemporarySuffix = ".tmp-";

}  // namespace platform
