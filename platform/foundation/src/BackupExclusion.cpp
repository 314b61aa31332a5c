/*
 * Keeps the backup exclusion as a one-byte extended attribute on the file or folder itself, so the
 * mark is set, cleared and read back through the path alone.
 */
#include "platform/foundation/BackupExclusion.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform::files {

namespace {
constexpr const char* kExcludedAttribute = "user.pellor.excluded-from-backup";
constexpr char kYes = '1';

Error systemFailure(const std::string& what, const std::filesystem::path& path, int error) {
  return Error{what + " " + path.string() + ": " + std::strerror(error) + ".", error};
}
}  // namespace

Result<void> setExcludedFromBackup(const std::filesystem::path& path, bool excluded) {
  if (excluded) {
    if (::setxattr(path.c_str(), kExcludedAttribute, &kYes, 1, 0) != 0) {
      return systemFailure("Cannot exclude from backup", path, errno);
    }
    return {};
  }
  // ENODATA means the mark was already absent, which is the state asked for, so clearing twice
  // succeeds.
  if (::removexattr(path.c_str(), kExcludedAttribute) != 0 && errno != ENODATA) {
    return systemFailure("Cannot include in backup", path, errno);
  }
  return {};
}

bool canExcludeFromBackup(const std::filesystem::path& path) {
  char value = 0;
  // Asking for the attribute tells "absent" apart from "not kept here".
  return ::getxattr(path.c_str(), kExcludedAttribute, &value, 1) >= 0 || errno == ENODATA || errno == ERANGE;
}

bool isExcludedFromBackup(const std::filesystem::path& path) {
  char value = 0;
  // Only the single byte written above counts: an empty value returns 0, and a longer one fails
  // with ERANGE, so both read as not excluded, as does any error.
  return ::getxattr(path.c_str(), kExcludedAttribute, &value, 1) == 1 && value == kYes;
}

}  // namespace platform::files
