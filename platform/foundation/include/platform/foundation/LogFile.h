#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "platform/foundation/FileDescriptor.h"

namespace platform {

// A diagnostics log of bounded size. Lines are appended whole (one write
// each, in append mode), so two processes on one container interleave
// lines, never bytes. Once the file holds `maximumBytes` it is renamed
// "<name>.1", replacing the one before, and a new file starts: the two
// together keep the latest lines and never much more than twice that.
//
// The folder and the file are made at the first line, so a run that logs
// nothing leaves nothing. A line that cannot be written is dropped:
// diagnostics never stop the program. Each later line tries again, and the
// first that is written follows a line saying how many were not.
// Thread-safe.
class LogFile {
 public:
  static constexpr std::uintmax_t kDefaultMaximumBytes = 512 * 1024;

  explicit LogFile(std::filesystem::path path, std::uintmax_t maximumBytes = kDefaultMaximumBytes);
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends the time (UTC, milliseconds), the process ID and `text` as one
  // line.
  void append(std::string_view text);

  const std::filesystem::path& path() const { return path_; }

 private:
  bool open();
  void rotate();

  const std::filesystem::path path_;
  const std::uintmax_t maximumBytes_;
  std::mutex mutex_;
  files::FileDescriptor fd_;
  std::uintmax_t size_ = 0;
  // Lines not written since the last one that was, and whether a failed
  // write left part of one in the file.
  std::uint64_t skipped_ = 0;
  bool cutShort_ = false;
};

}  // namespace platform
