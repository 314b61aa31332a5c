#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

// Classes found by name at run time: a component registers a name (and, when
// it offers one, how to reach its shared instance) and others look it up
// without linking against it. Thread-safe.
class ClassRegistry {
 public:
  // Answers the shared instance as a std::shared_ptr of the type the class
  // offers it as.
  using SharedInstance = std::function<std::any()>;

  ClassRegistry() = default;
  ClassRegistry(const ClassRegistry&) = delete;
  ClassRegistry& operator=(const ClassRegistry&) = delete;

  // The process-wide registry; never destroyed.
  static ClassRegistry& shared();

  // Registers (or replaces) a class.
  void registerClass(std::string name, SharedInstance sharedInstance = {});
  void unregisterClass(std::string_view name);
  bool classExists(std::string_view name) const;
  // Whether the class is registered with a way to its shared instance.
  bool offersSharedInstance(std::string_view name) const;

  // The class's shared instance when it has one and offers it as
  // std::shared_ptr<Interface>; null otherwise.
  template <class Interface>
  std::shared_ptr<Interface> sharedInstance(std::string_view name) const {
    SharedInstance factory = sharedInstanceOf(name);
    if (!factory) return nullptr;
    std::any instance = factory();
    if (auto* typed = std::any_cast<std::shared_ptr<Interface>>(&instance)) return *typed;
    return nullptr;
  }

 private:
  SharedInstance sharedInstanceOf(std::string_view name) const;

  mutable std::mutex mutex_;
  std::map<std::string, SharedInstance, std::less<>> classes_;
};

}  // namespace platform
