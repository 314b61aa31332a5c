#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "platform/foundation/Container.h"
#include "platform/preferences/UserDefaults.h"

namespace platform {
class NotificationCenter;
class Preferences;
}  // namespace platform

namespace shell {

// What the application keeps for the life of its process: the container,
// the standard preferences, the notification centre the shell and the
// screens post to, and one shared object per type for the layers above
// (their "shared" services and first-use values), made on first use.
//
// Tests swap the whole context: `reset(options)` gives a fresh one on a
// container of their own, `relaunch()` simulates a restart on the same
// container, and `reset()` returns to the program's context. Keeping the
// process state here, rather than in function statics, is what makes that
// possible.
//
// Used from the main thread; the slots are also safe to reach from other
// threads, but replacing the context while another thread uses it is not.
class ProcessContext {
 public:
  struct Options {
    platform::Container container;
    // The standard preferences domain; empty: the main package's
    // identifier (else the platform's fallback name), as in the program.
    std::string standardDomain;
    // How the context's own preferences save themselves.
    platform::UserDefaultsOptions preferences;
    // Where the shell posts; null: a centre of the context's own. Must
    // outlive the context.
    platform::NotificationCenter* notificationCenter = nullptr;
  };

  ProcessContext(const ProcessContext&) = delete;
  ProcessContext& operator=(const ProcessContext&) = delete;
  ~ProcessContext();

  // The current context. Until a test installs one, the program's: the
  // process container (platform::Container::processDefault()), the process
  // preferences (platform::Preferences::shared()) and the default
  // notification centre, made at the first call.
  static ProcessContext& current();

  // Ends the current context (see relaunch) and installs a fresh one with
  // preferences of its own on `options.container`; answers it.
  static ProcessContext& reset(Options options);
  // Ends the current context; the next current() makes the program's.
  static void reset();
  // A simulated restart: the current context ends (its shared objects in
  // the reverse order of their making, then its preferences are written
  // out) and a new one is made with the same options, reading back what the
  // previous one stored. A program's context keeps the process preferences,
  // which cannot be read anew; only its shared objects are fresh.
  static ProcessContext& relaunch();

  const platform::Container& container() const { return container_; }
  platform::Preferences& preferences() { return *preferences_; }
  // The standard domain of the preferences.
  platform::UserDefaults& standardDefaults();
  platform::NotificationCenter& notificationCenter() { return *center_; }

  // The context's one object of type T, made on first use: with the
  // context when T is constructible from ProcessContext&, else with T's
  // default constructor. A constructor may ask for other shared objects;
  // one that asks for its own type, directly or not, throws
  // std::logic_error, as does asking while the context ends. An exception
  // from a constructor leaves the slot empty. The object lives as long as
  // the context.
  template <class T>
  T& shared() {
    if constexpr (std::is_constructible_v<T, ProcessContext&>) {
      return shared<T>([this] { return std::make_shared<T>(*this); });
    } else {
      return shared<T>([] { return std::make_shared<T>(); });
    }
  }
  // The same with the maker given: it answers a std::shared_ptr<T> or
  // std::unique_ptr<T> (not null). Used only when the slot is empty, so a
  // test can put an object of its choice in place before anyone asks.
  template <class T, class Make>
  T& shared(Make&& make) {
    void* object = slot(typeid(T), [&make]() -> std::shared_ptr<void> { return std::shared_ptr<T>(make()); });
    return *static_cast<T*>(object);
  }
  // The object of type T when it has been made, else null.
  template <class T>
  T* find() {
    return static_cast<T*>(lookup(typeid(T)));
  }

 private:
  struct Program {};
  explicit ProcessContext(Program);
  explicit ProcessContext(Options options);
  static void replaceCurrent(const std::function<std::unique_ptr<ProcessContext>()>& make);

  void* slot(std::type_index type, const std::function<std::shared_ptr<void>()>& make);
  void* lookup(std::type_index type);
  // Destroys the shared objects, newest first, and writes the preferences.
  void end();

  struct Slot {
    std::type_index type;
    std::shared_ptr<void> object;
  };

  std::optional<Options> options_;  // none for the program's context
  platform::Container container_;
  std::unique_ptr<platform::Preferences> ownPreferences_;
  platform::Preferences* preferences_ = nullptr;
  std::unique_ptr<platform::NotificationCenter> ownCenter_;
  platform::NotificationCenter* center_ = nullptr;

  std::recursive_mutex slotsMutex_;
  std::vector<Slot> slots_;          // in the order they were made
  std::vector<std::type_index> making_;  // constructors under way
  bool ending_ = false;
};

}  // namespace shell
