/*
 * Maps names to shared-instance values behind one mutex, so registering and looking up may happen
 * on different threads. Lookups hand out a copy made under the lock, which stays usable after the
 * name is unregistered.
 */
#include "platform/foundation/ClassRegistry.h"

namespace platform {

ClassRegistry& ClassRegistry::shared() {
  static auto* registry = new ClassRegistry;
  return *registry;
}

void ClassRegistry::registerClass(std::string name, SharedInstance sharedInstance) {
  std::lock_guard lock(mutex_);
  // A second registration under the same name replaces the earlier value.
  classes_.insert_or_assign(std::move(name), std::move(sharedInstance));
}

void ClassRegistry::unregisterClass(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (auto it = classes_.find(name); it != classes_.end()) classes_.erase(it);
}

bool ClassRegistry::classExists(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return classes_.find(name) != classes_.end();
}

// False for an unknown name and also for one registered with an empty value, which classExists
// still reports as present.
bool ClassRegistry::offersSharedInstance(std::string_view name) const {
  return static_cast<bool>(sharedInstanceOf(name));
}

ClassRegistry::SharedInstance ClassRegistry::sharedInstanceOf(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = classes_.find(name);
  return it == classes_.end() ? SharedInstance{} : it->second;
}

}  // namespace platform
