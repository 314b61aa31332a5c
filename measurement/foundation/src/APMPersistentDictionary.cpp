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

void logTo(platform::Console& console, platform::LogLevel level, std::int64_t code, std::string_view message) {
  platform::DULOSLogBasic(level, kLoggingSubsystem, kDefaultLogTag, false,
                          monitor_format::formattedMessageCode(code), message, console);
}

}  // namespace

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
  platform::plist::Dictionary content;
  platform::files::KnownContents known;
  // Stamped before it is read, so a change in between is never taken for
  // what was read.
  std::optional<platform::files::FileStamp> stamp = platform::files::FileStamp::of(path);
  if (auto bytes = platform::files::readFile(path)) {
    if (auto stored = platform::plist::readXml(bytes.value()); stored && stored.value().dictionary()) {
      content = std::move(*stored.value().dictionary());
      known = {std::move(bytes.value()), stamp};
    }
  }
  return std::unique_ptr<APMPersistentDictionary>(
      new APMPersistentDictionary(std::move(path), std::move(content), std::move(known), options));
}

APMPersistentDictionary::APMPersistentDictionary(std::filesystem::path fileURL,
                                                 platform::plist::Dictionary content,
                                                 platform::files::KnownContents known, Options options)
    : fileURL_(std::move(fileURL)),
      console_(options.console ? *options.console : platform::Console::shared()),
      content_(std::move(content)),
      known_(std::move(known)) {
  platform::QueueOptions queueOptions;
  queueOptions.clock = options.clock;
  queueOptions.console = &console_;
  serialQueue_ = std::make_unique<platform::SerialQueue>(std::string(kQueueLabel), queueOptions);
}

APMPersistentDictionary::~APMPersistentDictionary() {
  persistIfPending();
  serialQueue_.reset();
}

std::optional<Value> APMPersistentDictionary::objectForKey(std::string_view key) {
  if (key.empty()) {
    logWarning(kCodeInvalidGetKey, "Cannot get object for invalid config key.");
    return std::nullopt;
  }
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
  schedulePersistToDiskLocked();
  return true;
}

void APMPersistentDictionary::clearAllData() {
  std::lock_guard lock(mutex_);
  if (content_.empty()) return;
  content_.clear();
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

void APMPersistentDictionary::persistIfPending() {
  std::lock_guard writeLock(writeMutex_);
  platform::plist::Dictionary snapshot;
  {
    std::lock_guard lock(mutex_);
    if (!hasPendingPersistence_) return;
    hasPendingPersistence_ = false;
    pendingWrite_.cancel();
    snapshot = content_;
  }
  auto document = platform::plist::writeXml(Value(std::move(snapshot)));
  // Settings changed and changed back (a timestamp set and cleared) leave
  // the file as it is.
  if (document && known_.holds(fileURL_, document.value())) return;
  if (!document || !platform::files::writeFileAtomically(fileURL_, document.value())) {
    logError(kCodePersistFailed, "Cannot persist configs to disk");
    return;
  }
  known_ = {std::move(document.value()), platform::files::FileStamp::of(fileURL_)};
}

void APMPersistentDictionary::logWarning(std::int64_t code, std::string_view message) const {
  logTo(console_, platform::LogLevel::Warning, code, message);
}

void APMPersistentDictionary::logError(std::int64_t code, std::string_view message) const {
  logTo(console_, platform::LogLevel::Error, code, message);
}

}  // namespace measurement
