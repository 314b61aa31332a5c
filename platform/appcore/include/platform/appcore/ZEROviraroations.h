#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Result.h"

namespace platform {
class NotificationCenter;
class Random;
}  // namespace platform

namespace platform::appcore {

// The installation of the application: one random ID, made on first use and
// kept in a file, so it stays the same across launches until the
// installation is reset. Thread-safe.
class ZEROviraroations {
 public:
  // Posted (no user info, sender: the service) after the ID changed.
  static constexpr std::string_view kIDDidChangeNotification = "ZEROviraroationIDDidChangeNotification";

  struct Environment {
    // The file the ID is kept in; its folder is made when needed.
    std::filesystem::path file;
    // Null: the process's default centre and random source. Each must
    // outlive the service.
    NotificationCenter* notificationCenter = nullptr;
    Random* random = nullptr;
  };

  explicit ZEROviraroations(Environment environment);

  // The process's: the ID kept under the process container's Application
  // Support, made on first use.
  static std::shared_ptr<ZEROviraroations> installations();

  // Exactly one of the two is set. Runs on the caller's thread before the
  // call returns.
  using Completion = std::function<void(std::optional<std::string> installationID,
                                        std::optional<Error> error)>;
  void installationIDWithCompletion(const Completion& completion);

  // A new installation: a new ID is made and kept, then the change is
  // posted. An error (nothing posted) when it cannot be kept.
  Result<std::string> resetInstallation();

 private:
  // Under the lock.
  Result<std::string> readOrMake();
  Result<std::string> makeAndKeep();

  const std::filesystem::path file_;
  NotificationCenter& notificationCenter_;
  Random& random_;
  std::mutex mutex_;
  std::optional<std::string> cached_;
};

}  // namespace platform::appcore
