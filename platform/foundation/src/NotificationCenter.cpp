/*
 * Delivers notifications, synchronously and on the posting thread, to the blocks registered for
 * them. Registrations are kept in the order of adding behind a mutex and held by shared pointers,
 * so post can collect the matching ones under the lock and call them after releasing it. Removal
 * both erases a registration and clears its flag, which reaches deliveries already under way.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <atomic>

namespace platform {

struct NotificationCenter::Registration {
  const void* owner;
  std::string name;
  const void* sender;
  Observer block;
  std::atomic<bool> active{true};
};

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

// Adding the same owner and name again makes a second registration, and so a second call for a
// matching post.
void NotificationCenter::addObserver(const void* owner, std::string name, Observer block,
                                     const void* sender) {
  auto registration = std::make_shared<Registration>();
  registration->owner = owner;
  registration->name = std::move(name);
  registration->sender = sender;
  registration->block = std::move(block);
  std::lock_guard lock(mutex_);
  registrations_.push_back(std::move(registration));
}

void NotificationCenter::removeObserver(const void* owner) {
  std::lock_guard lock(mutex_);
  std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& r) {
    if (r->owner != owner) return false;
    // Erasing alone wouldn't stop a post that already holds this registration among its targets.
    r->active = false;
    return true;
  });
}

void NotificationCenter::removeObserver(const void* owner, std::string_view name) {
  std::lock_guard lock(mutex_);
  std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& r) {
    if (r->owner != owner || r->name != name) return false;
    r->active = false;
    return true;
  });
}

void NotificationCenter::post(std::string name, std::optional<plist::Dictionary> userInfo,
                              const void* sender) {
  post(Notification{std::move(name), sender, std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<std::shared_ptr<Registration>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : registrations_) {
      // An empty name or a null sender in the registration matches anything: name "x" without a
      // sender hears "x" from whichever object posts it.
      if ((r->name.empty() || r->name == notification.name) &&
          (!r->sender || r->sender == notification.sender)) {
        targets.push_back(r);
      }
    }
  }
  // The copy lets observers add and remove registrations while being called;
  // the flag keeps a removed one from being called later in this delivery.
  for (const auto& r : targets) {
    if (r->active) r->block(notification);
  }
}

}  // namespace platform
