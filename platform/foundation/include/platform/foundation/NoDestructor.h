#pragma once

#include <memory>
#include <new>
#include <utility>

namespace platform {

// A value built in place and never destroyed, for function-local statics
// that threads may still read while the process exits: exit() tears down
// statics with destructors under the feet of queue threads that are still
// finishing a block. What it holds stays reachable, so leak checkers do not
// count it.
template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    std::construct_at(pointer(), std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  ~NoDestructor() = default;

  T& operator*() { return *pointer(); }
  const T& operator*() const { return *pointer(); }
  T* operator->() { return pointer(); }
  const T* operator->() const { return pointer(); }

 private:
  T* pointer() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* pointer() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace platform
