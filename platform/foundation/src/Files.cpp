/*
 * Reads whole files, replaces files atomically, and creates folders or deletes files, returning
 * failures as values that carry an errno code. A write goes to a temporary beside the target,
 * takes over the old file's mode and user attributes, is flushed, and is only then renamed over
 * the target, so a reader finds either the old contents or the new. ScopedAtomicWriteFault
 * installs a process-wide hook, guarded by one mutex, that can make this sequence fail at two
 * points.
 */
#include "platform/foundation/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/FoundationNames.h"

namespace platform::files {

namespace {

std::mutex& faultMutex() {
  static std::mutex m;
  return m;
}

ScopedAtomicWriteFault::Fault& installedFault() {
  static ScopedAtomicWriteFault::Fault fault;
  return fault;
}

std::optional<Error> injectedFault(AtomicWriteStage stage, const std::filesystem::path& target) {
  ScopedAtomicWriteFault::Fault fault;
  {
    std::lock_guard lock(faultMutex());
    // Copied under the lock and called outside it, so the hook itself may install or remove a
    // fault without deadlock.
    fault = installedFault();
  }
  return fault ? fault(stage, target) : std::nullopt;
}

Error systemError(const std::string& what, const std::filesystem::path& path, int err) {
  return Error{what + " " + path.string() + ": " + std::strerror(err), err};
}

// write may accept only part of the bytes, so the loop drops what was taken and goes on with the
// rest. On false, errno still holds the reason for the caller.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Copies the "user." extended attributes of `path` (marks such as the backup
// exclusion) onto the open temporary, so replacing a file keeps them. A file
// system without attributes has none to keep. They are read through one
// descriptor of the file, so another process replacing it meanwhile cannot
// change the list between its reading and the values' (where the file
// cannot be opened for reading, by its path, tried again should it change).
// Answers 0, or the failure's errno, never 0 for a failure.
int copyUserAttributes(const std::filesystem::path& path, int fd) {
  int raw;
  do {
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO with no writer.
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (raw < 0 && errno == EINTR);
  // Without an old file there is nothing to keep. Other failures, such as a file that may not be
  // read, go on with an invalid descriptor, and the lambdas below then use the path.
  if (raw < 0 && errno == ENOENT) return 0;
  const FileDescriptor source(raw);
  auto list = [&](char* names, std::size_t size) {
    return source.valid() ? ::flistxattr(source.get(), names, size)
                          : ::listxattr(path.c_str(), names, size);
  };
  auto get = [&](const char* name, void* value, std::size_t size) {
    return source.valid() ? ::fgetxattr(source.get(), name, value, size)
                          : ::getxattr(path.c_str(), name, value, size);
  };
  auto failure = [] { return errno != 0 ? errno : EIO; };
  int err = 0;
  // Each attempt starts again from a fresh list; if the file still changes on the third, the last
  // error is returned.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A zero size asks only for the space needed.
    const ssize_t listSize = list(nullptr, 0);
    if (listSize < 0) return (errno == ENOENT || errno == ENOTSUP) ? 0 : failure();
    if (listSize == 0) return 0;
    std::vector<char> names(static_cast<std::size_t>(listSize));
    const ssize_t got = list(names.data(), names.size());
    // ERANGE and ENODATA: the file changed between two reads.
    err = got < 0 ? failure() : 0;
    // The list is packed names, each ending in a null: "user.a" and "user.b" fill 14 bytes, and
    // each step moves 7.
    for (const char* name = names.data(); err == 0 && name < names.data() + got;
         name += std::strlen(name) + 1) {
      if (std::strncmp(name, "user.", 5) != 0) continue;
      const ssize_t valueSize = get(name, nullptr, 0);
      if (valueSize < 0) {
        err = failure();
        break;
      }
      std::vector<char> value(static_cast<std::size_t>(valueSize));
      const ssize_t read = get(name, value.data(), value.size());
      if (read < 0) {
        err = failure();
        break;
      }
      // A failure here concerns the temporary, not a changing source, so it is not retried. Flag 0
      // creates or replaces, which lets a later attempt set the same name again.
      if (::fsetxattr(fd, name, value.data(), static_cast<std::size_t>(read), 0) != 0)
        return failure();
    }
    // A value that grew or vanished between the size query and the read leads to another attempt;
    // success and other errors end here.
    if (err != ERANGE && err != ENODATA) return err;
  }
  return err;
}

}  // namespace

Result<std::string> readFile(const std::filesystem::path& path) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return systemError("cannot open", path, errno);
  FileDescriptor fd(raw);
  struct stat st {};
  // Opening a folder for reading succeeds, so it is refused here with a clear error instead of at
  // the first read.
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return systemError("cannot read", path, EISDIR);

  std::string contents;
  // The size is only a hint for the reservation: files under /proc report 0, and a file may grow
  // meanwhile. The loop reads until read returns 0.
  if (st.st_size > 0) contents.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("cannot read", path, errno);
    }
    if (n == 0) break;
    contents.append(buf, static_cast<std::size_t>(n));
  }
  return contents;
}

// Device and inode change when a file is replaced by rename, while size and modification time
// reveal edits in place. Symbolic links are followed, and any stat failure gives an empty result.
std::optional<FileStamp> FileStamp::of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                   static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view contents) {
  if (!path.has_filename()) return Error{"cannot write " + path.string() + ": not a file path", EISDIR};
  // A bare name such as "a.txt" has no parent, so the current folder is used. The temporary must
  // share the target's folder because rename cannot cross file systems.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::string temporary =
      (folder / ("." + path.filename().string() + std::string(kTemporarySuffix) + "XXXXXX")).string();
  // mkostemp replaces the six X characters inside the string, which must end with them; afterwards
  // the string holds the real name used for unlink and rename.
  const int raw = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (raw < 0) return systemError("cannot create a temporary file for", path, errno);
  FileDescriptor fd(raw);

  // From here every failure removes the temporary.
  auto failWith = [&](Error error) -> Result<void> {
    // The descriptor may already be closed when a later stage fails. The error was built before
    // this call, so close and unlink cannot disturb its errno.
    if (fd.get() >= 0) fd.close();
    ::unlink(temporary.c_str());
    return error;
  };

  struct stat old {};
  // mkostemp creates the file for its owner alone, so the mode is set explicitly: the old file's
  // permission bits, or 0644 for a new file. fchmod is not subject to the umask.
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  if (::fchmod(fd.get(), mode) != 0) return failWith(systemError("cannot set the mode of", path, errno));
  if (const int err = copyUserAttributes(path, fd.get())) {
    return failWith(systemError("cannot keep the attributes of", path, err));
  }
  if (!writeAll(fd.get(), contents)) return failWith(systemError("cannot write", path, errno));
  if (auto fault = injectedFault(AtomicWriteStage::TemporaryWritten, path)) return failWith(*fault);
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an empty or partial file.
  if (::fsync(fd.get()) != 0) return failWith(systemError("cannot flush", path, errno));
  // Some file systems report a write error only on close, so its result counts while the old file
  // is still untouched.
  if (const int err = fd.close()) return failWith(systemError("cannot close", path, err));
  if (auto fault = injectedFault(AtomicWriteStage::TemporaryFlushed, path)) return failWith(*fault);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failWith(systemError("cannot replace", path, errno));

  // Make the rename itself durable; the new file is in place either way.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<void> createDirectories(const std::filesystem::path& path) {
  std::error_code ec;
  // Missing parents are created too, and a folder that already exists counts as success.
  std::filesystem::create_directories(path, ec);
  if (ec) return systemError("cannot create the folder", path, ec.value());
  // create_directories reports no error when `path` exists as a file.
  if (!std::filesystem::is_directory(path, ec)) return systemError("cannot create the folder", path, ENOTDIR);
  return {};
}

Result<void> removeFileAndSiblings(const std::filesystem::path& path) {
  std::optional<Error> first;
  // The empty suffix comes first and stands for the file itself. A missing file is no failure, and
  // the loop goes on after an error so that as much as possible is deleted; the first error is the
  // one returned.
  for (std::string_view suffix : {std::string_view(), kJournalSuffix, kWalSuffix, kShmSuffix}) {
    std::filesystem::path file = path;
    file += suffix;
    if (::unlink(file.c_str()) != 0 && errno != ENOENT && !first) {
      first = systemError("cannot delete", file, errno);
    }
  }
  if (first) return *first;
  return {};
}

ScopedAtomicWriteFault::ScopedAtomicWriteFault(Fault fault) {
  std::lock_guard lock(faultMutex());
  // The former hook is kept for the destructor, so nested scopes must end in reverse order. An
  // empty fault turns injection off for its scope.
  previous_ = std::exchange(installedFault(), std::move(fault));
}

ScopedAtomicWriteFault::~ScopedAtomicWriteFault() {
  std::lock_guard lock(faultMutex());
  installedFault() = std::move(previous_);
}

}  // namespace platform::files
