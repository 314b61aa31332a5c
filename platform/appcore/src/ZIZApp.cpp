#include "platform/appcore/ZIZApp.h"

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/foundation/Console.h"

namespace platform::appcore {

namespace {

constexpr const char* kSubsystem = "org.pellor.appcore";

struct Component {
  std::string name;
  ZIZApp::Start start;
};

struct State {
  std::mutex mutex;
  bool configured = false;
  std::vector<Component> components;
};

State& state() {
  static State* instance = new State;  // never destroyed: components may log during exit
  return *instance;
}

// Runs outside the lock, so a start may register further components or ask
// whether the core is configured.
void runStart(const Component& component) {
  if (!component.start) return;
  try {
    component.start();
  } catch (const std::exception& e) {
    Console::shared().log(LogLevel::Error, kSubsystem,
                          "Component " + component.name + " failed to start: " + e.what());
  } catch (...) {
    Console::shared().log(
        LogLevel::Error, kSubsystem,
        "Component " + component.name + " failed to start with an unknown exception");
  }
}

}  // namespace

void ZIZApp::registerComponent(std::string name, Start start) {
  Component component{std::move(name), std::move(start)};
  {
    std::lock_guard lock(state().mutex);
    if (!state().configured) {
      state().components.push_back(std::move(component));
      return;
    }
  }
  runStart(component);
}

void ZIZApp::configure() {
  std::vector<Component> components;
  bool again = false;
  {
    std::lock_guard lock(state().mutex);
    again = state().configured;
    if (!again) {
      state().configured = true;
      components.swap(state().components);
    }
  }
  if (again) {
    Console::shared().log(LogLevel::Warning, kSubsystem,
                          "The app core is already configured; configure() runs once per process.");
    return;
  }
  for (const Component& component : components) runStart(component);
}

bool ZIZApp::isConfigured() {
  std::lock_guard lock(state().mutex);
  return state().configured;
}

void ZIZApp::resetForTesting() {
  std::lock_guard lock(state().mutex);
  state().configured = false;
  state().components.clear();
}

}  // namespace platform::appcore
