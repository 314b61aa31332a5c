/*
 * Builds the paths of measurement files and preference suites inside a container, and excludes,
 * deletes or migrates such files. The path builders come in pairs, one of which uses the process
 * default container, and return an empty path for an empty name. Migration combines them: it moves
 * a suite file from the preferences directory to the measurement support folder, or drops the old
 * file if a new one is already there.
 */
#include "measurement/foundation/APMFileUtil.h"

#include "measurement/foundation/Constants.h"
#include "platform/foundation/BackupExclusion.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Files.h"

#include <system_error>

namespace measurement {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kBadArgument = 1;

bool hasPlistExtension(std::string_view name) {
  // The length test must come first, since the subtraction would wrap around for a name shorter
  // than the extension.
  return name.size() >= kPlistExtension.size() &&
         name.substr(name.size() - kPlistExtension.size()) == kPlistExtension;
}

void setFileError(Error* out, const std::error_code& code, std::string_view what) {
  if (!out) return;
  *out = Error{std::string(kFileErrorDomain), code.value(), std::string(what) + ": " + code.message(),
               std::nullopt};
}

}  // namespace

fs::path measurementSupportFilePath(std::string_view name) {
  return measurementSupportFilePath(name, platform::Container::processDefault());
}

fs::path measurementSupportFilePath(std::string_view name, const platform::Container& container) {
  if (name.empty()) return {};
  return container.applicationSupportDirectory() / kMeasurementSupportFolder / fs::path(name);
}

fs::path measurementPlistFilePath(std::string_view name) {
  return measurementPlistFilePath(name, platform::Container::processDefault());
}

fs::path measurementPlistFilePath(std::string_view name, const platform::Container& container) {
  if (name.empty()) return {};
  fs::path path = measurementSupportFilePath(name, container);
  // The += operator appends text without a separator, where / would start a new path component. A
  // name that already ends in the extension is not given a second one.
  if (!hasPlistExtension(name)) path += kPlistExtension;
  return path;
}

fs::path preferencesSuiteFilePath(std::string_view suite) {
  return preferencesSuiteFilePath(suite, platform::Container::processDefault());
}

fs::path preferencesSuiteFilePath(std::string_view suite, const platform::Container& container) {
  if (suite.empty()) return {};
  fs::path path = container.preferencesDirectory() / fs::path(suite);
  // Appended whatever the suite name ends in, unlike in measurementPlistFilePath.
  path += kPlistExtension;
  return path;
}

bool excludePathFromBackup(const fs::path& path, Error* error) {
  auto result = platform::files::setExcludedFromBackup(path);
  if (!result) {
    if (error) {
      *error = Error{std::string(kFileErrorDomain), result.error().systemError, result.error().message,
                     std::nullopt};
    }
    return false;
  }
  return true;
}

// A path with nothing at it is an error here, not a success. The error pointer may be null.
bool deleteFileAtPath(const fs::path& path, Error* error) {
  if (!apmRequireTrue(!path.empty(), error, kBadArgument, "Received empty path for deleting file")) {
    return false;
  }
  std::error_code code;
  // Looks at the link itself rather than its target, so a dangling symbolic link can still be
  // deleted.
  if (!fs::exists(fs::symlink_status(path, code))) {
    setFileError(error, code ? code : std::make_error_code(std::errc::no_such_file_or_directory),
                 "Cannot delete " + path.string());
    return false;
  }
  // Removes a directory with all its contents, so callers that mean a single file must rule out
  // directories first.
  fs::remove_all(path, code);
  if (code) {
    setFileError(error, code, "Cannot delete " + path.string());
    return false;
  }
  return true;
}

// Returns true when the old path has no file to migrate, when the file was moved, or when the old
// copy was deleted in favour of an existing new one. forgetSuite is called on each of these
// outcomes and on no failure; it may be empty.
bool migratePreferencesSuiteFile(std::string_view suite, const platform::Container& container,
                                 const std::function<void(std::string_view suite)>& forgetSuite) {
  if (suite.empty()) return false;
  fs::path oldPath = preferencesSuiteFilePath(suite, container);
  fs::path newPath = measurementPlistFilePath(suite, container);
  if (oldPath.empty() || newPath.empty()) return false;
  auto forget = [&] {
    if (forgetSuite) forgetSuite(suite);
  };

  std::error_code code;
  fs::file_status oldStatus = fs::status(oldPath, code);
  if (!fs::exists(oldStatus)) {
    forget();
    return true;
  }
  // Refusing a directory here also keeps the recursive delete further down from wiping a whole
  // tree.
  if (fs::is_directory(oldStatus)) return false;

  fs::file_status newStatus = fs::status(newPath, code);
  if (!fs::exists(newStatus)) {
    // rename does not create missing parent folders, so they have to exist first.
    if (!platform::files::createDirectories(newPath.parent_path())) return false;
    fs::rename(oldPath, newPath, code);
    if (code) return false;
    forget();
    return true;
  }
  if (fs::is_directory(newStatus)) return false;
  // With both files present the new one is kept as it is, and the old contents are discarded
  // without merging.
  if (!deleteFileAtPath(oldPath, nullptr)) return false;
  forget();
  return true;
}

}  // namespace measurement
