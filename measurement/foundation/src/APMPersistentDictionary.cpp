#include "measurement/foundation/APMPersistentDictionary.h"

#include "measurement/foundation/APMFileUtil.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/MonitorFormat.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Logger.h"
#include "platform/foundation/PlistXml.h"
#include "platform/foundation/UserNotice.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace measurement {

namespace {

using platform::plist::Value;

constexpr std::string_view kQueueLabel = "APMPersistentDictionary";
constexpr double kPersistDelaySeconds = 1.0;

constexpr std::int64_t kCodePersistFailed = 43000;
constexpr std::int64_t kCodeInvalidGetKey = 43001;
constexpr std::int64_t kCodeInvalidSetKey = 43002;
constexpr std::int64_t kCodeInvalidValue = 43003;
constexpr std::int64_t kCodeNoDirectory = 43004;
constexpr std::int64_t kCodeFolderLocked = 43005;
constexpr std::int64_t kCodeOwnValue = 43006;
// Seconds between the tries of a write that waits for the folder's lock.
constexpr double kFirstHeldWriteBackoff = 1;
constexpr double kLongestHeldWriteBackoff = 30;

void logTo(platform::Console& console, platform::LogLevel level, std::int64_t code, std::string_view message) {
  platform::DULOSLogBasic(level, kLoggingSubsystem, kDefaultLogTag, false,
                          monitor_format::formattedMessageCode(code), message, console);
}

// The file's dictionary and what it was read as; the dictionary is none
// when the file is missing or holds no dictionary.
std::pair<std::optional<platform::plist::Dictionary>, platform::files::KnownContents> readStore(
    const std::filesystem::path& path) {
  // Stamped before it is read, so a change in between is never taken for
  // what was read.
  platform::files::KnownContents known{{}, platform::files::FileStamp::of(path)};
  auto bytes = platform::files::readFile(path);
  if (!bytes) return {std::nullopt, known};
  known.contents = std::move(bytes.value());
  auto stored = platform::plist::readXml(known.contents);
  if (!stored || !stored.value().dictionary()) return {std::nullopt, known};
  return {std::move(*stored.value().dictionary()), known};
}

}  // namespace

// Advisory, so only stores of this kind wait for it; the folder rather than
// a file of its own, so it takes nothing beside the store and works where
// nothing can be made.
// Another process holds it for moments, or for as long as it is stopped:
// the wait is bounded, and once it ran out, tries do not wait again until
// the lock was had (`waitAnyway`: the end's last try does).
class APMPersistentDictionary::FolderLock {
 public:
  explicit FolderLock(APMPersistentDictionary& store, bool waitAnyway = false) : store_(store) {
    if (store_.folderLockDepth_++ > 0) return;
    store_.folderLockHeld_ = true;
    store_.folderLock_ = platform::files::FileDescriptor(
        ::open(store_.fileURL_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened or locked has no lock to wait for.
    if (!store_.folderLock_.valid()) return;
    bool lockable = true;
    auto tryLock = [&] {
      if (::flock(store_.folderLock_.get(), LOCK_EX | LOCK_NB) == 0) return true;
      lockable = errno == EWOULDBLOCK || errno == EINTR;
      return !lockable;
    };
    const bool got = store_.lockHeldElsewhere_ && !waitAnyway
                         ? tryLock()
                         : platform::waitForLock(tryLock, store_.lockWait_,
                                                 store_.stop_ ? std::optional(*store_.stop_) : std::nullopt);
    if (got) {
      store_.lockHeldElsewhere_ = false;
      return;
    }
    store_.folderLockHeld_ = false;
    store_.lockHeldElsewhere_ = true;
    store_.folderLock_ = {};
  }
  ~FolderLock() {
    if (--store_.folderLockDepth_ == 0) store_.folderLock_ = {};  // closing lets it go
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool held() const { return store_.folderLockHeld_; }

 private:
  APMPersistentDictionary& store_;
};

std::unique_ptr<APMPersistentDictionary> APMPersistentDictionary::make(std::string_view fileName) {
  return make(fileName, platform::Container::processDefault());
}

std::unique_ptr<APMPersistentDictionary> APMPersistentDictionary::make(std::string_view fileName,
                                                                       const platform::Container& container,
                                                                       Options options) {
  std::filesystem::path path = measurementPlistFilePath(fileName, container);
  if (path.empty()) return nullptr;
  platform::Console& console = options.console ? *options.console : platform::Console::shared();
  if (!platform::files::createDirectories(path.parent_path())) {
    logTo(console, platform::LogLevel::Error, kCodeNoDirectory,
          "Cannot create subdirectories for config plist files.");
    return nullptr;
  }
  auto [content, known] = readStore(path);
  return std::unique_ptr<APMPersistentDictionary>(new APMPersistentDictionary(
      std::move(path), std::move(content).value_or(platform::plist::Dictionary{}), std::move(known), options));
}

APMPersistentDictionary::APMPersistentDictionary(std::filesystem::path fileURL,
                                                 platform::plist::Dictionary content,
                                                 platform::files::KnownContents known, Options options)
    : fileURL_(std::move(fileURL)),
      console_(options.console ? *options.console : platform::Console::shared()),
      growingKeys_(std::move(options.growingKeys)),
      onceKeys_(std::move(options.onceKeys)),
      content_(std::move(content)),
      known_(std::move(known)),
      lockWait_(options.lockWait),
      stop_(options.stop) {
  platform::QueueOptions queueOptions;
  queueOptions.clock = options.clock;
  queueOptions.console = &console_;
  serialQueue_ = std::make_unique<platform::SerialQueue>(std::string(kQueueLabel), queueOptions);
}

APMPersistentDictionary::~APMPersistentDictionary() {
  persistAtEnd();
  serialQueue_.reset();
}

std::optional<Value> APMPersistentDictionary::objectForKey(std::string_view key) {
  if (key.empty()) {
    logWarning(kCodeInvalidGetKey, "Cannot get object for invalid config key.");
    return std::nullopt;
  }
  // Another process's write is taken in when it can be at once; a write of
  // this store's own takes it in anyway.
  if (std::unique_lock writeLock(writeMutex_, std::try_to_lock); writeLock) takeInFileLocked();
  std::lock_guard lock(mutex_);
  auto it = content_.find(key);
  if (it == content_.end()) return std::nullopt;
  return it->second;
}

bool APMPersistentDictionary::setObject(std::optional<Value> value, std::string_view key) {
  if (key.empty()) {
    logWarning(kCodeInvalidSetKey, "Cannot set object for invalid config key.");
    return false;
  }
  if (!value) {
    std::lock_guard lock(mutex_);
    auto it = content_.find(key);
    if (it != content_.end()) {
      content_.erase(it);
      changed_.insert(std::string(key));
      if (auto own = ownValues_.find(key); own != ownValues_.end()) ownValues_.erase(own);
      schedulePersistToDiskLocked();
    }
    return true;
  }
  if (auto written = platform::plist::checkXmlWritable(*value); !written) {
    logWarning(kCodeInvalidValue,
               "Cannot set invalid object to config. Must be a string, number, array, dictionary, date, "
               "or data. Value " +
                   written.error().message);
    return false;
  }
  std::lock_guard lock(mutex_);
  auto it = content_.find(key);
  if (it != content_.end() && it->second == *value) return true;
  content_.insert_or_assign(std::string(key), std::move(*value));
  changed_.insert(std::string(key));
  // Set outright, a value is no longer one made past the lock.
  if (auto own = ownValues_.find(key); own != ownValues_.end()) ownValues_.erase(own);
  schedulePersistToDiskLocked();
  return true;
}

void APMPersistentDictionary::setDecidedObject(Value value, std::string_view key) {
  setObject(std::move(value), key);
  std::lock_guard lock(mutex_);
  if (auto own = ownValues_.find(key); own != ownValues_.end()) ownValues_.erase(own);
}

bool APMPersistentDictionary::holdsOwnValue(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return ownValues_.contains(key);
}

void APMPersistentDictionary::clearAllData() {
  std::lock_guard lock(mutex_);
  ownValues_.clear();
  if (content_.empty()) return;
  content_.clear();
  cleared_ = true;
  schedulePersistToDiskLocked();
}

void APMPersistentDictionary::synchronize() {}

bool APMPersistentDictionary::hasPendingPersistence() const {
  std::lock_guard lock(mutex_);
  return hasPendingPersistence_;
}

void APMPersistentDictionary::waitForQueuedWrites() {
  serialQueue_->sync([] {});
}

void APMPersistentDictionary::schedulePersistToDiskLocked() {
  // Changes made while a write is pending are caught by that write.
  if (hasPendingPersistence_) return;
  hasPendingPersistence_ = true;
  pendingWrite_ = serialQueue_->asyncAfter(kPersistDelaySeconds, [this] { persistIfPending(); });
}

void APMPersistentDictionary::persistIfPending() { persist(false); }

void APMPersistentDictionary::persistAtEnd() { persist(true); }

void APMPersistentDictionary::persist(bool atEnd) {
  std::lock_guard writeLock(writeMutex_);
  bool pending = false;
  {
    std::lock_guard lock(mutex_);
    pending = hasPendingPersistence_;
  }
  if (pending) {
    FolderLock folder(*this, atEnd);
    if (folder.held()) {
      persistLocked();
    } else if (!atEnd) {
      holdWriteLocked();
      return;
    } else {
      heldWriteRetry_.cancel();
      if (std::exchange(toldUserOfHeldWrite_, true)) return;
      // Said here, once: the log may not be read, and the changes go with
      // the process.
      logError(kCodeFolderLocked, "Settings not written: the folder is locked by another process");
      std::string own;
      {
        std::lock_guard lock(mutex_);
        std::set<std::string, std::less<>> keys = ownValues_;
        keys.insert(replacedOwnValues_.begin(), replacedOwnValues_.end());
        own = ownValuesText(keys);
      }
      if (!own.empty()) own = " (this run made its own " + own + ")";
      platform::tellUser(std::string(platform::kUserNoticeSubsystem) +
                             ": measurement settings could not be saved: another process holds the lock on " +
                             fileURL_.parent_path().string() + own,
                         console_);
      return;
    }
  }
  if (!atEnd) return;
  std::string replaced;
  {
    std::lock_guard lock(mutex_);
    replaced = ownValuesText(replacedOwnValues_);
  }
  if (replaced.empty() || std::exchange(toldUserOfOwnValues_, true)) return;
  // What the run stored with a value of its own does not match what the
  // other processes stored.
  platform::tellUser(std::string(platform::kUserNoticeSubsystem) + ": this run used its own measurement " +
                         replaced + " while another process held the lock on " +
                         fileURL_.parent_path().string(),
                     console_);
}

bool APMPersistentDictionary::exclusively(const std::function<void()>& change) {
  std::lock_guard writeLock(writeMutex_);
  FolderLock folder(*this);
  // Read whatever the stamp says: two writes within the clock's grain may
  // leave equal stamps. The file is replaced whole, so it reads whole with
  // or without the lock.
  takeInFileLocked(true);
  auto onceValues = [&] {
    std::map<std::string_view, std::optional<Value>> values;
    std::lock_guard lock(mutex_);
    for (const auto& [key, name] : onceKeys_) {
      auto it = content_.find(key);
      values.emplace(key, it == content_.end() ? std::nullopt : std::optional<Value>(it->second));
    }
    return values;
  };
  const auto before = onceValues();
  change();
  if (folder.held()) {
    persistLocked();
    return true;
  }
  // Made past the lock, from what this store knew: another process may have
  // made its own meanwhile.
  std::vector<std::string_view> made;
  {
    const auto after = onceValues();
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : after) {
      if (value && value != before.at(key)) {
        ownValues_.insert(std::string(key));
        made.push_back(onceKeys_.find(key)->second);
      }
    }
  }
  for (std::string_view name : made) {
    logWarning(kCodeOwnValue, "Settings folder locked by another process. This process made its own " +
                                  std::string(name) + ", another process's may replace it");
  }
  holdWriteLocked();
  return false;
}

void APMPersistentDictionary::holdWriteLocked() {
  {
    std::lock_guard lock(mutex_);
    if (!hasPendingPersistence_) return;
  }
  if (heldWriteBackoff_ == 0) {
    logWarning(kCodeFolderLocked,
               "Settings folder locked by another process. Changes are written once it is free");
  }
  heldWriteBackoff_ = heldWriteBackoff_ > 0 ? std::min(heldWriteBackoff_ * 2, kLongestHeldWriteBackoff)
                                            : kFirstHeldWriteBackoff;
  heldWriteRetry_.cancel();
  heldWriteRetry_ = serialQueue_->asyncAfter(heldWriteBackoff_, [this] { persistIfPending(); });
}

void APMPersistentDictionary::takeInFileLocked(bool whateverItsStamp) {
  if (!whateverItsStamp && platform::files::FileStamp::of(fileURL_) == known_.stamp) return;
  auto [theirs, known] = readStore(fileURL_);
  const bool unchanged = known.contents == known_.contents;
  known_ = std::move(known);
  // A file that holds no settings (a write cut short elsewhere) has nothing
  // to give; this store's next write mends it.
  if (!theirs || unchanged) return;
  std::vector<std::string> replaced;
  {
    std::lock_guard lock(mutex_);
    if (cleared_) return;
    for (const auto& key : changed_) {
      if (auto ours = content_.find(key); ours != content_.end()) {
        if (ownValues_.contains(key)) {
          // Another process made it first: its value stands, and this
          // store's own goes.
          if (auto stored = theirs->find(key); stored != theirs->end() && stored->second != ours->second) {
            replaced.push_back(key);
            continue;
          }
        }
        if (growingKeys_.contains(key)) {
          auto stored = theirs->find(key);
          if (stored != theirs->end() && stored->second.integer() && ours->second.integer() &&
              *stored->second.integer() > *ours->second.integer()) {
            continue;
          }
        }
        theirs->insert_or_assign(key, std::move(ours->second));
      } else {
        theirs->erase(key);
      }
    }
    content_ = std::move(*theirs);
    for (const auto& key : replaced) {
      changed_.erase(key);
      ownValues_.erase(key);
      replacedOwnValues_.insert(key);
    }
  }
  for (const auto& key : replaced) {
    logWarning(kCodeOwnValue, "Another process made the " + onceKeys_.find(key)->second +
                                  " while this one could not write its own: the other's is taken");
  }
}

void APMPersistentDictionary::persistLocked() {
  // The lock is had: a write that waited for it goes now.
  heldWriteBackoff_ = 0;
  heldWriteRetry_.cancel();
  takeInFileLocked();
  platform::plist::Dictionary snapshot;
  std::set<std::string, std::less<>> changed;
  bool cleared = false;
  {
    std::lock_guard lock(mutex_);
    if (!hasPendingPersistence_) return;
    hasPendingPersistence_ = false;
    pendingWrite_.cancel();
    snapshot = content_;
    changed.swap(changed_);
    cleared = std::exchange(cleared_, false);
  }
  auto document = platform::plist::writeXml(Value(std::move(snapshot)));
  // Written under the lock after the file was taken in, a value made past
  // the lock is the one all processes have from now on.
  auto written = [&] {
    std::lock_guard lock(mutex_);
    for (const auto& key : changed) ownValues_.erase(key);
  };
  // Settings changed and changed back (a timestamp set and cleared) leave
  // the file as it is.
  if (document && known_.holds(fileURL_, document.value())) {
    written();
    return;
  }
  if (!document || !platform::files::writeFileAtomically(fileURL_, document.value())) {
    logError(kCodePersistFailed, "Cannot persist configs to disk");
    // What was not written still wins over the file until it is.
    std::lock_guard lock(mutex_);
    changed_.merge(changed);
    cleared_ = cleared_ || cleared;
    return;
  }
  known_ = {std::move(document.value()), platform::files::FileStamp::of(fileURL_)};
  written();
}

std::string APMPersistentDictionary::ownValuesText(const std::set<std::string, std::less<>>& keys) const {
  std::string text;
  std::size_t left = keys.size();
  for (const auto& key : keys) {
    auto once = onceKeys_.find(key);
    text += (text.empty() ? "" : (left == 1 ? " and " : ", ")) + (once == onceKeys_.end() ? key : once->second);
    --left;
  }
  return text;
}

void APMPersistentDictionary::logWarning(std::int64_t code, std::string_view message) const {
  logTo(console_, platform::LogLevel::Warning, code, message);
}

void APMPersistentDictionary::logError(std::int64_t code, std::string_view message) const {
  logTo(console_, platform::LogLevel::Error, code, message);
}

}  // namespace measurement
