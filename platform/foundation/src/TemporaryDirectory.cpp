/*
 * Makes a uniquely named folder under TMPDIR, or /tmp when that is unset or empty, and deletes it
 * with its contents when the owning object goes away.
 */
#include "platform/foundation/TemporaryDirectory.h"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace platform {

namespace {

void removeQuietly(const std::filesystem::path& p) {
  if (p.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
}

}  // namespace

TemporaryDirectory::TemporaryDirectory(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  std::filesystem::path folder = base && *base ? base : "/tmp";
  std::string pattern = (folder / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp writes the chosen name over the X's, so pattern holds the real path afterwards.
  if (!::mkdtemp(pattern.data())) {
    throw std::system_error(errno, std::generic_category(), "cannot make a folder in " + folder.string());
  }
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() { removeQuietly(path_); }

// The source is left with an empty path, which removeQuietly skips, so the folder is removed once.
TemporaryDirectory::TemporaryDirectory(TemporaryDirectory&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

TemporaryDirectory& TemporaryDirectory::operator=(TemporaryDirectory&& other) noexcept {
  if (this != &other) {
    removeQuietly(path_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

}  // namespace platform
