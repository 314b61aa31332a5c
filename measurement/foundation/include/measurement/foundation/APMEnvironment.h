#pragma once

#include "platform/foundation/Plist.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class Bundle;
class ProcessInfo;
}  // namespace platform

namespace measurement {

// Where and how the application was installed. The package is the
// application bundle (the process's main one when none is given); the
// process facts are the process's own when none are given.
class APMAEU {
 public:
  // The store receipt of the package: StoreReceipt/receipt, or
  // StoreReceipt/sandboxReceipt when only that one is present; nothing when
  // Info.plist switches the receipt check off.
  static std::optional<std::filesystem::path> appStoreRURL(const platform::Bundle* bundle = nullptr);
  // Installed from the store: a store receipt is present and the build is
  // neither a simulator nor a sandbox build.
  static bool isFAS(const platform::Bundle* bundle = nullptr, const platform::ProcessInfo* processInfo = nullptr);
  // The receipt is a sandbox receipt.
  static bool isASRS(const platform::Bundle* bundle = nullptr);
  // Running on a simulator: the device model is "x86_64" or "i386".
  static bool isNOD(const platform::ProcessInfo* processInfo = nullptr);
  static std::string deviceModel(const platform::ProcessInfo* processInfo = nullptr);
  static std::string systemVersion(const platform::ProcessInfo* processInfo = nullptr);
  // The package is an app extension (its folder ends in ".appex").
  static bool isAEX(const platform::Bundle* bundle = nullptr);
};

// The device facts of every event's metadata. Thread-safe.
class APMEnvironmentInfo {
 public:
  // `processInfo` must outlive the object; null means the process's own.
  explicit APMEnvironmentInfo(const platform::ProcessInfo* processInfo = nullptr);
  static APMEnvironmentInfo& sharedInstance();

  // Taken once and kept; an empty model is logged (14000).
  std::string deviceModel();
  std::string deviceOSVersion() const;
  // The first preferred language, lower-cased; nothing (logged, 14001)
  // without one.
  std::optional<std::string> userDefaultLanguage() const;
  // Minutes east of UTC, truncated toward zero.
  std::int32_t timeZoneOffsetMinutes() const;

 private:
  const platform::ProcessInfo& processInfo_;
  std::once_flag deviceModelOnce_;
  std::string deviceModel_;
};

// The vendor's service-info plist ("DuderoService-Info.plist") with the app
// IDs, looked up in the application package, then in `fallback` (the
// package that holds the measurement component, when it has one of its own).
class APMInfoPlistFileUtil {
 public:
  static std::optional<std::filesystem::path> duderoServiceInfoPlistPath(const platform::Bundle* bundle = nullptr,
                                                                         const platform::Bundle* fallback = nullptr);
  // Its contents; nothing without the file or when it is not a dictionary.
  static std::optional<platform::plist::Dictionary> dictionaryFromDuderoServiceInfoPlist(
      const platform::Bundle* bundle = nullptr, const platform::Bundle* fallback = nullptr);
};

}  // namespace measurement
