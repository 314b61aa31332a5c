/*
 * Wraps a platform preferences store with key checks, logging to a chosen console, and the
 * exclusion of the store's file from backup. Reads and writes go straight to the store; an empty
 * key is refused with a warning, and without a store they do nothing. Synchronizing first writes
 * the store, then tries to exclude the file, until one attempt succeeds. The mutex guards the flag
 * that remembers this, not the store calls.
 */
#include "measurement/foundation/APMUserDefaults.h"

#include "measurement/foundation/APMFileUtil.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/MonitorFormat.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Logger.h"
#include "platform/preferences/Preferences.h"
#include "platform/preferences/UserDefaults.h"

namespace measurement {

namespace {

using platform::plist::Value;

constexpr std::int64_t kCodeExcludeFailed = 41000;
constexpr std::int64_t kCodeInvalidGetKey = 41001;
constexpr std::int64_t kCodeInvalidSetKey = 41002;
constexpr std::int64_t kCodeInvalidValue = 41003;
constexpr std::int64_t kCodeSynchronizeFailed = 41004;

}  // namespace

APMUserDefaults::APMUserDefaults(std::string_view suiteName, Environment environment)
    : suiteName_(suiteName),
      console_(environment.console ? *environment.console : platform::Console::shared()) {
  platform::Preferences& preferences =
      environment.preferences ? *environment.preferences : platform::Preferences::shared();
  // A suite named like no domain can be is held by no file: the store stays
  // empty and writes nothing.
  userDefaults_ = suiteName_.empty() ? preferences.standard() : preferences.suite(suiteName_);
  preferencesFile_ = preferencesSuiteFilePath(suiteName_, preferences.container());
}

std::shared_ptr<APMUserDefaults> APMUserDefaults::sharedUserDefaults() {
  // Allocated and never deleted, so the store stays usable while other static objects are
  // destroyed at exit.
  static auto* shared = new std::shared_ptr<APMUserDefaults>([] {
    auto store = std::make_shared<APMUserDefaults>();
    // The application's own preferences are backed up with the application.
    store->setIsPreferenceFileExcluded(true);
    return store;
  }());
  return *shared;
}

std::optional<Value> APMUserDefaults::objectForKey(std::string_view key) {
  if (key.empty()) {
    logWarning(kCodeInvalidGetKey, "Cannot get object for invalid user default key.");
    return std::nullopt;
  }
  if (!userDefaults_) return std::nullopt;
  return userDefaults_->object(key);
}

bool APMUserDefaults::setObject(std::optional<Value> value, std::string_view key) {
  if (key.empty()) {
    logWarning(kCodeInvalidSetKey, "Cannot set object for invalid user default key.");
    return false;
  }
  if (!userDefaults_) return false;
  if (!value) {
    // Setting no value removes the key, and is reported as success whether or not the key was
    // there.
    userDefaults_->remove(key);
    return true;
  }
  // Taken before the move below, since the value may be gone by the time the warning needs its
  // type.
  std::string_view kind = platform::plist::typeName(value->type());
  if (!userDefaults_->set(key, std::move(*value))) {
    logWarning(kCodeInvalidValue,
               "Cannot set invalid object to user defaults. Must be a string or number or an array. Value " +
                   std::string(kind));
    return false;
  }
  return true;
}

// Removes the entries one by one and does not call synchronize itself.
void APMUserDefaults::clearAllData() {
  if (!userDefaults_) return;
  for (const auto& [key, value] : userDefaults_->dictionaryRepresentation()) userDefaults_->remove(key);
}

void APMUserDefaults::synchronize() {
  // Comes before the existence check, so a file created by this write is already found there. A
  // failed write is only logged, and the exclusion is still tried.
  if (userDefaults_ && !userDefaults_->synchronize()) {
    logError(kCodeSynchronizeFailed, "Cannot synchronize user defaults to disk");
  }
  std::lock_guard lock(mutex_);
  // Receives the failure instead of an exception: if the file cannot be queried, exists returns
  // false and the exclusion waits for a later call.
  std::error_code missing;
  if (isPreferenceFileExcluded_ || preferencesFile_.empty() || !std::filesystem::exists(preferencesFile_, missing)) {
    return;
  }
  Error error;
  if (excludePathFromBackup(preferencesFile_, &error)) {
    // Set only on success, so a failed attempt is repeated at the next synchronize.
    isPreferenceFileExcluded_ = true;
  } else {
    logWarning(kCodeExcludeFailed,
               "Failed to exclude preferences file from backup. Error code " + std::to_string(error.code));
  }
}

bool APMUserDefaults::isPreferenceFileExcluded() const {
  std::lock_guard lock(mutex_);
  return isPreferenceFileExcluded_;
}

void APMUserDefaults::setIsPreferenceFileExcluded(bool excluded) {
  std::lock_guard lock(mutex_);
  isPreferenceFileExcluded_ = excluded;
}

void APMUserDefaults::logWarning(std::int64_t code, std::string_view message) const {
  platform::DULOSLogWarning(kLoggingSubsystem, kDefaultLogTag, false, monitor_format::formattedMessageCode(code),
                            message, console_);
}

void APMUserDefaults::logError(std::int64_t code, std::string_view message) const {
  platform::DULOSLogError(kLoggingSubsystem, kDefaultLogTag, false, monitor_format::formattedMessageCode(code),
                          message, console_);
}

void clearStoredDeepLink(APMConfigStore& store) {
  store.removeObjectForKey(kStoredDeepLinkKey);
  store.removeObjectForKey(kStoredDeepLinkTimestampKey);
}

void forgetPreferencesSuite(std::string_view) {
  // The platform preferences hold a domain only once something opens it, and
  // write it only after a change. The suites whose files move are opened by
  // nobody before the move, so there is nothing to drop.
}

}  // namespace measurement
