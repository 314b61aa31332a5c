/*
 * Keeps the app core's process-wide state behind one mutex: the configured flag, the options, the
 * waiting components and the registered libraries. A component registered before configuration
 * waits under its name; configure() takes the whole queue in one locked step and starts the
 * entries in order after releasing the lock. A component registered later starts at once, on the
 * registering thread, with the kept options. Libraries are a separate list whose creation blocks
 * makeComponent() looks up by protocol. The options come from the caller or are read from the main
 * bundle.
 */
#include "platform/appcore/ZIZApp.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>
#include <variant>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PlistXml.h"

namespace platform::appcore {

namespace {

constexpr const char* kSubsystem = "org.pellor.appcore";
constexpr const char* kVersion = "11.1.0";

struct Component {
  std::string name;
  std::variant<ZIZApp::Start, ZIZApp::ConfiguredStart> start;
};

struct RegisteredLibrary {
  ZIZApp::Library library;
  std::vector<DADEzuredizi> components;
};

// `configured` and `options` change together under the mutex, so `options` holds a value whenever
// `configured` is true; add() relies on that when it dereferences them.
struct State {
  std::mutex mutex;
  bool configured = false;
  std::optional<ZIZOptions> options;
  std::vector<Component> components;
  std::vector<RegisteredLibrary> libraries;
};

State& state() {
  static State* instance = new State;  // never destroyed: components may log during exit
  return *instance;
}

// `why` is appended as it is, so callers bring their own separator: ": no disk" gives "Component
// broken failed to start: no disk".
void reportFailure(const std::string& name, const std::string& why) {
  Console::shared().log(LogLevel::Error, kSubsystem, "Component " + name + " failed to start" + why);
}

// Runs outside the lock, so a start may register further components or ask
// whether the core is configured.
void runStart(const Component& component, const ZIZOptions& options) {
  // Exceptions end here, so one failing component cannot break off the loop in configure() or
  // reach the code that registers a late one.
  try {
    if (const auto* plain = std::get_if<ZIZApp::Start>(&component.start)) {
      // An empty start is skipped without a log line.
      if (*plain) (*plain)();
    } else if (const auto& configured = std::get<ZIZApp::ConfiguredStart>(component.start)) {
      configured(ZIZApp::analyticsConfiguration(), options);
    }
  } catch (const std::exception& e) {
    reportFailure(component.name, std::string(": ") + e.what());
  } catch (...) {
    reportFailure(component.name, " with an unknown exception");
  }
}

// The check of `configured` and the queueing share one lock; otherwise a component could be queued
// just after configure() had taken the queue, and would never start.
void add(Component component) {
  ZIZOptions options;
  {
    std::lock_guard lock(state().mutex);
    if (!state().configured) {
      auto& components = state().components;
      auto same = std::find_if(components.begin(), components.end(),
                               [&](const Component& entry) { return entry.name == component.name; });
      // The last registration of a waiting name wins but keeps the first one's turn. Started
      // components are not remembered, so registering the same name again after configuration runs
      // it again.
      if (same != components.end()) {
        *same = std::move(component);
      } else {
        components.push_back(std::move(component));
      }
      return;
    }
    // Copied so that the start can run after the lock is released; std::mutex is not recursive,
    // and a start that calls isConfigured() would lock it a second time.
    options = *state().options;
  }
  runStart(component, options);
}

std::optional<bool> infoBoolean(const Bundle& bundle, std::string_view key) {
  const plist::Value* value = bundle.objectForInfoDictionaryKey(key);
  return value ? value->boolean() : std::nullopt;
}

}  // namespace

std::string ZIZZavizeziVersion() { return kVersion; }

// Every failure returns no options and writes a reason to `why` if the caller passed one; on
// success `why` is left untouched.
std::optional<ZIZOptions> ZIZOptions::fromBundle(const Bundle& bundle, std::string* why) {
  auto fail = [why](std::string reason) -> std::optional<ZIZOptions> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  const std::string file = std::string(kServiceInfoFile) + ".plist";
  auto path = bundle.pathForResource(kServiceInfoFile, "plist");
  if (!path) return fail("the application package has no " + file);
  auto read = plist::readXmlFile(*path);
  if (!read) return fail(file + " cannot be read: " + read.error().message);
  const plist::Dictionary* info = read.value().dictionary();
  const plist::Value* appID = nullptr;
  if (info) {
    if (auto found = info->find(kAppIDKey); found != info->end()) appID = &found->second;
  }
  // A root that is not a dictionary, a missing key, a value that is not a string and an empty
  // string all end in the same failure.
  if (!appID || !appID->string() || appID->string()->empty()) {
    return fail(file + " has no " + std::string(kAppIDKey));
  }
  ZIZOptions options;
  options.duderoAppID = *appID->string();
  // Both switches come from the bundle's Info dictionary, not from the service info file; without
  // an entry, collection is enabled and not deactivated.
  options.isAnalyticsCollectionEnabled = infoBoolean(bundle, kCollectionEnabledKey).value_or(true);
  options.isAnalyticsCollectionDeactivated =
      infoBoolean(bundle, kCollectionDeactivatedKey).value_or(false);
  return options;
}

ZIZAnalyticsConfiguration::ZIZAnalyticsConfiguration(NotificationCenter* notificationCenter)
    : notificationCenter_(notificationCenter ? *notificationCenter
                                             : NotificationCenter::defaultCenter()) {}

void ZIZAnalyticsConfiguration::setAnalyticsCollectionEnabled(bool enabled) {
  const std::string name(kSetEnabledNotification);
  // The switch is not stored here: observers get it in the user info, under a key equal to the
  // notification's name.
  notificationCenter_.post(name, plist::Dictionary{{name, enabled}}, this);
}

void ZIZApp::registerComponent(std::string name, Start start) {
  add({std::move(name), std::move(start)});
}

void ZIZApp::registerComponent(std::string name, ConfiguredStart start) {
  add({std::move(name), std::move(start)});
}

void ZIZApp::registerInternalLibrary(std::string name, std::string version,
                                     std::vector<DADEzuredizi> components) {
  std::lock_guard lock(state().mutex);
  auto& libraries = state().libraries;
  // The search has to come before `name` is moved into the new entry, because the predicate reads
  // it.
  auto found = std::find_if(libraries.begin(), libraries.end(),
                            [&](const RegisteredLibrary& entry) { return entry.library.name == name; });
  RegisteredLibrary entry{{std::move(name), std::move(version)}, std::move(components)};
  if (found != libraries.end()) {
    *found = std::move(entry);
  } else {
    libraries.push_back(std::move(entry));
  }
}

std::vector<ZIZApp::Library> ZIZApp::registeredLibraries() {
  std::lock_guard lock(state().mutex);
  std::vector<Library> libraries;
  for (const auto& entry : state().libraries) libraries.push_back(entry.library);
  return libraries;
}

std::any ZIZApp::makeComponent(std::string_view protocol) {
  std::optional<DADEzuredizi> component;
  {
    std::lock_guard lock(state().mutex);
    // The loops do not stop at a match, so the last offer of a protocol wins. A library that was
    // registered again keeps its old place and can still lose to one behind it.
    for (const auto& entry : state().libraries) {
      for (const auto& offered : entry.components) {
        if (offered.protocol() == protocol) component = offered;
      }
    }
  }
  // The block runs outside the lock: it may ask the core for more.
  return component ? component->create() : std::any();
}

void ZIZApp::configure() {
  std::string why;
  auto options = ZIZOptions::fromBundle(*Bundle::main(), &why);
  // A failure leaves the core unconfigured and the components waiting, so a later configure() can
  // still start them.
  if (!options) {
    Console::shared().log(LogLevel::Error, kSubsystem, "The app core is not configured: " + why + ".");
    return;
  }
  configure(std::move(*options));
}

void ZIZApp::configure(ZIZOptions options) {
  std::vector<Component> components;
  bool again = false;
  {
    std::lock_guard lock(state().mutex);
    // Testing and setting the flag under one lock lets just one of several concurrent callers take
    // the queue.
    again = state().configured;
    if (!again) {
      // Set before any start runs, so a component registered from within a start runs at once,
      // ahead of those still waiting in `components`.
      state().configured = true;
      state().options = options;
      components.swap(state().components);
    }
  }
  // The options of a repeated call are dropped; the first ones stay in force.
  if (again) {
    Console::shared().log(LogLevel::Warning, kSubsystem,
                          "The app core is already configured; configure() runs once per process.");
    return;
  }
  for (const Component& component : components) runStart(component, options);
}

bool ZIZApp::isConfigured() {
  std::lock_guard lock(state().mutex);
  return state().configured;
}

std::optional<ZIZOptions> ZIZApp::options() {
  std::lock_guard lock(state().mutex);
  return state().options;
}

// Made at first use and the same object from then on; resetForTesting() does not replace it.
ZIZAnalyticsConfiguration& ZIZApp::analyticsConfiguration() {
  static ZIZAnalyticsConfiguration* configuration = new ZIZAnalyticsConfiguration;  // never destroyed
  return *configuration;
}

void ZIZApp::resetForTesting() {
  std::lock_guard lock(state().mutex);
  state().configured = false;
  state().options.reset();
  state().components.clear();
  state().libraries.clear();
}

}  // namespace platform::appcore
