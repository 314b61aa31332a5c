#pragma once

#include "measurement/foundation/APMConfigStore.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Console;
class Preferences;
class UserDefaults;
}  // namespace platform

namespace measurement {

struct APMUserDefaultsEnvironment {
  // The preferences of the container to speak to and the console of the
  // store's own messages; null pointers mean the process's own. Each must
  // outlive the store.
  platform::Preferences* preferences = nullptr;
  platform::Console* console = nullptr;
};

// A config store over one domain of the platform preferences: a named suite,
// or the application's own preferences when the suite name is empty. Its
// diagnostics go straight to the console logger (codes 41000-41004).
// Thread-safe.
class APMUserDefaults final : public APMConfigStore {
 public:
  using Environment = APMUserDefaultsEnvironment;

  explicit APMUserDefaults(std::string_view suiteName = {}, Environment environment = {});

  // The store over the application's own preferences, made once. It never
  // marks the preferences file as excluded from backup.
  static std::shared_ptr<APMUserDefaults> sharedUserDefaults();

  std::optional<platform::plist::Value> objectForKey(std::string_view key) override;
  bool setObject(std::optional<platform::plist::Value> value, std::string_view key) override;
  void clearAllData() override;
  // Writes the domain to disk, then marks its file (suites only) as excluded
  // from backup, retried on each call until it succeeds.
  void synchronize() override;

  const std::string& suiteName() const { return suiteName_; }
  bool isPreferenceFileExcluded() const;
  void setIsPreferenceFileExcluded(bool excluded);

 private:
  void logWarning(std::int64_t code, std::string_view message) const;
  void logError(std::int64_t code, std::string_view message) const;

  const std::string suiteName_;
  std::filesystem::path preferencesFile_;
  platform::Console& console_;
  std::shared_ptr<platform::UserDefaults> userDefaults_;
  mutable std::mutex mutex_;
  bool isPreferenceFileExcluded_ = false;
};

// Removes the stored deep link and its time from `store`.
void clearStoredDeepLink(APMConfigStore& store);

// Called after the file of `suite` moved away: the process must not write
// the old file back.
void forgetPreferencesSuite(std::string_view suite);

}  // namespace measurement
