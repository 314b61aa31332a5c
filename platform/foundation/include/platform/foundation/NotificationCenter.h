#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Plist.h"

namespace platform {

struct Notification {
  std::string name;
  // Who posted it, as an identity only; nullptr when posted anonymously.
  const void* sender = nullptr;
  std::optional<plist::Dictionary> userInfo;
};

// Named notifications, delivered synchronously on the posting thread to the
// observers registered for them, in registration order. Every method may be
// called from any thread, also from inside an observer.
class NotificationCenter {
 public:
  using Observer = std::function<void(const Notification&)>;

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // The process-wide centre; tests make their own instead.
  static NotificationCenter& defaultCenter();

  // Calls `block` for each notification named `name` (every name when empty)
  // posted by `sender` (any sender when nullptr). `owner` is an identity that
  // removeObserver uses; one owner may hold many registrations.
  void addObserver(const void* owner, std::string name, Observer block,
                   const void* sender = nullptr);

  // Ends the registrations of `owner` (only those for `name`, when given).
  // Once this returns, no delivery starts the removed blocks again, also not
  // one in progress on this thread; a call already running on another thread
  // may still finish. Safe from inside the observer being removed.
  void removeObserver(const void* owner);
  void removeObserver(const void* owner, std::string_view name);

  // Delivers to the observers registered when the post begins. An exception
  // thrown by an observer leaves post() and skips the observers after it.
  void post(std::string name, std::optional<plist::Dictionary> userInfo = std::nullopt,
            const void* sender = nullptr);
  void post(const Notification& notification);

 private:
  struct Registration;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Registration>> registrations_;
};

}  // namespace platform
