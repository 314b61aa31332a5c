#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// A fresh, empty folder under $TMPDIR (or /tmp), removed with everything in it
// when this object goes. Meant for tests: each makes its own. Throws
// std::system_error when the folder cannot be made.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(std::string_view prefix = "pellor");
  ~TemporaryDirectory();
  TemporaryDirectory(TemporaryDirectory&& other) noexcept;
  TemporaryDirectory& operator=(TemporaryDirectory&& other) noexcept;
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace platform
