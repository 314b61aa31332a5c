#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Result.h"

namespace platform::files {

// The whole file. A missing file fails with systemError ENOENT, so callers can
// tell "never written" from "unreadable".
Result<std::string> readFile(const std::filesystem::path& path);

// A file's identity and last modification as the file system reports them:
// a file replaced or written since has another stamp.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;

  // None when the file cannot be examined (missing, for one).
  static std::optional<FileStamp> of(const std::filesystem::path& path);
  bool operator==(const FileStamp&) const = default;
};

// What a file held when this process last read or wrote it, and its stamp
// then: lets a writer leave out a write that would change nothing on disk.
struct KnownContents {
  std::string contents;
  std::optional<FileStamp> stamp;

  // Whether `path` holds `document` already: the bytes last seen there,
  // and the file not replaced or written since.
  bool holds(const std::filesystem::path& path, std::string_view document) const {
    return stamp && contents == document && FileStamp::of(path) == stamp;
  }
};

// Replaces `path` with `contents` so that readers see the old file or the new
// one, never a mix: the bytes go to a temporary in the same folder, are flushed
// to disk, and the temporary is renamed over `path`. On any failure the old
// file is untouched and the temporary is gone. The folder must exist. A new
// file gets mode 0644; a replaced one keeps its mode and its "user." extended
// attributes (such as the backup mark).
Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view contents);

// Creates `path` and any missing parents; an existing folder is success.
Result<void> createDirectories(const std::filesystem::path& path);

// Deletes `path` and the "-journal", "-wal" and "-shm" files beside it (as a
// database leaves them). Files that do not exist are no error.
Result<void> removeFileAndSiblings(const std::filesystem::path& path);

// The points in writeFileAtomically where a test may inject a failure.
enum class AtomicWriteStage {
  TemporaryWritten,  // all bytes are in the temporary, not yet flushed
  TemporaryFlushed,  // the temporary is flushed and closed, not yet renamed
};

// Test seam: while one of these lives, every writeFileAtomically in the process
// asks `fault` at each stage; an Error answer makes that write fail right
// there, cleaning up as a real failure would. Not nestable across threads: make
// and destroy it on the test's thread while no other write is in flight.
class ScopedAtomicWriteFault {
 public:
  using Fault = std::function<std::optional<Error>(AtomicWriteStage stage,
                                                   const std::filesystem::path& target)>;
  explicit ScopedAtomicWriteFault(Fault fault);
  ~ScopedAtomicWriteFault();
  ScopedAtomicWriteFault(const ScopedAtomicWriteFault&) = delete;
  ScopedAtomicWriteFault& operator=(const ScopedAtomicWriteFault&) = delete;

 private:
  Fault previous_;
};

}  // namespace platform::files
