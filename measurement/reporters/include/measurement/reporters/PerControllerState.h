#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace measurement {

class APMMeasurement;

// State kept for each measurement controller, made on first use. An entry
// whose controller is gone is dropped on the next lookup (an address may be
// reused by a later controller). Thread-safe.
template <class State>
class PerControllerState {
 public:
  // The controller's state; `make()` makes it when there is none yet.
  // (A template, so the controller's class need not be complete here.)
  template <class Controller, class Make>
  std::shared_ptr<State> get(Controller& controller, Make&& make) {
    std::shared_ptr<State> found;
    // Dropped outside the lock: a state may log or take locks as it goes.
    std::vector<std::shared_ptr<State>> stale;
    {
      std::lock_guard lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.controller.expired()) {
          stale.push_back(std::move(it->second.state));
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
      Entry& entry = entries_[&controller];
      if (!entry.state) {
        entry.controller = controller.weak_from_this();
        entry.state = std::forward<Make>(make)();
      }
      found = entry.state;
    }
    return found;
  }

 private:
  struct Entry {
    std::weak_ptr<APMMeasurement> controller;
    std::shared_ptr<State> state;
  };
  std::mutex mutex_;
  std::map<const APMMeasurement*, Entry> entries_;
};

}  // namespace measurement
