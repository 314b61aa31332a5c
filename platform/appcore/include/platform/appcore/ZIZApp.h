#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appcore/DADEzuredizi.h"

namespace platform {
class Bundle;
class NotificationCenter;
}  // namespace platform

namespace platform::appcore {

// The app core's version, and the name of its analytics logger service.
std::string ZIZZavizeziVersion();
inline constexpr std::string_view kDORAvorivAnalytics = "[Zavizezi/Analytics]";

// What the configured app was configured with: the app ID of the package's
// service-info file and the collection switches of its Info.plist.
struct ZIZOptions {
  static constexpr std::string_view kServiceInfoFile = "DuderoService-Info";
  static constexpr std::string_view kAppIDKey = "DUDERO_APP_ID";
  static constexpr std::string_view kCollectionEnabledKey = "ZAVIZEZI_ANALYTICS_COLLECTION_ENABLED";
  static constexpr std::string_view kCollectionDeactivatedKey =
      "ZAVIZEZI_ANALYTICS_COLLECTION_DEACTIVATED";

  std::string duderoAppID;
  bool isAnalyticsCollectionEnabled = true;
  bool isAnalyticsCollectionDeactivated = false;

  // From `bundle`: "DUDERO_APP_ID" of "DuderoService-Info.plist" (a
  // non-empty string), the switches as booleans of Info.plist (absent: on,
  // not deactivated). Nothing, with the reason in `why`, when the file or
  // the ID is missing.
  static std::optional<ZIZOptions> fromBundle(const Bundle& bundle, std::string* why = nullptr);
};

// The analytics configuration of the configured app: it switches collection
// while the app runs, by posting its set-enabled notification (sender: this
// object, user info: the notification's name → the boolean), which the
// component it started follows.
class ZIZAnalyticsConfiguration {
 public:
  static constexpr std::string_view kSetEnabledNotification =
      "RUZIzaveridoConfigurationSetEnabledNotification";

  // Null: the process's default centre; it must outlive the object.
  explicit ZIZAnalyticsConfiguration(NotificationCenter* notificationCenter = nullptr);
  ZIZAnalyticsConfiguration(const ZIZAnalyticsConfiguration&) = delete;
  ZIZAnalyticsConfiguration& operator=(const ZIZAnalyticsConfiguration&) = delete;

  void setAnalyticsCollectionEnabled(bool enabled);

 private:
  NotificationCenter& notificationCenter_;
};

// The app core: libraries register with it (by name, with their version and
// the components they offer each other), components register what they do
// when the application configures the core, and the application calls
// `configure()` once at launch, before it builds its window.
//
// The state is process-wide; every function may be called from any thread.
class ZIZApp {
 public:
  using Start = std::function<void()>;
  // A start that needs what the app was configured with.
  using ConfiguredStart =
      std::function<void(ZIZAnalyticsConfiguration& configuration, const ZIZOptions& options)>;

  struct Library {
    std::string name;
    std::string version;
    bool operator==(const Library&) const = default;
  };

  // Adds a component; starts run in registration order. A second component
  // of a name replaces the first while that has not started. A component
  // registered once the core is configured starts at once, on the caller's
  // thread, since the one configuration it waited for has passed.
  static void registerComponent(std::string name, Start start);
  static void registerComponent(std::string name, ConfiguredStart start);

  // Registers a library under `name` (a second registration of the name
  // replaces the first) with the components it offers.
  static void registerInternalLibrary(std::string name, std::string version,
                                      std::vector<DADEzuredizi> components = {});
  // In registration order.
  static std::vector<Library> registeredLibraries();
  // A new instance of the component registered for `protocol`, as the
  // interface its block makes; null when none is registered or it is
  // offered as another interface.
  template <class Interface>
  static std::shared_ptr<Interface> component(std::string_view protocol) {
    std::any made = makeComponent(protocol);
    if (auto* typed = std::any_cast<std::shared_ptr<Interface>>(&made)) return *typed;
    return nullptr;
  }

  // Configures the app with the options of the main package
  // (ZIZOptions::fromBundle). Without a service-info file or app ID it
  // prints why and leaves the core unconfigured.
  static void configure();
  // Runs every registered start synchronously, in order, on the caller's
  // thread. Only the first call per process does so; later calls print one
  // line and do nothing. The core counts as configured from the moment the
  // first start runs, so a component may rely on it while starting. A start
  // that throws is reported on the console and the next one runs.
  static void configure(ZIZOptions options);

  // Whether the core is configured.
  static bool isConfigured();
  // The same answer under the name the measurement facade asks for.
  static bool isDefaultAppConfigured() { return isConfigured(); }
  // What the core was configured with; nothing before.
  static std::optional<ZIZOptions> options();
  // The configured app's analytics configuration (on the default centre);
  // exists before configuration too, and for the life of the process.
  static ZIZAnalyticsConfiguration& analyticsConfiguration();

  // Forgets the libraries, the registered components and the configuration,
  // so a test starts from a process that has not configured its core.
  static void resetForTesting();

 private:
  static std::any makeComponent(std::string_view protocol);
};

}  // namespace platform::appcore
