#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace measurement {

class APMMonitor;
class APMIdentity;

using InternalEventParameter = std::variant<std::int64_t, double, std::string>;
using InternalEventParameters = std::map<std::string, InternalEventParameter, std::less<>>;

// The services of the measurement engine and its configuration that this
// layer calls. The engine binds them when it starts; until then, and for any
// member left empty, the foundation uses the defaults the engine itself
// would start with (see the accessors below).
struct FoundationHooks {
  // The process-wide diagnostics monitor; empty: one made on first use over
  // the standard preferences.
  std::shared_ptr<APMMonitor> monitor;

  // Limits of the measurement configuration.
  std::function<std::int32_t()> maxPublicEventParameterValueLength;
  std::function<std::int32_t()> maxPublicEventParams;
  std::function<bool()> itemScopedCustomParameterEnabled;
  std::function<std::int32_t()> maxItemScopedCustomParameters;
  // Seconds for which the identity does not read the advertising identifier
  // again.
  std::function<double()> adIDCacheTime;
  // Read the advertising identifier only with tracking authorised.
  std::function<bool()> gateIDFAOnATTMASEnabled;

  // Stored consent. Must not be called from the consent settings' own queue.
  std::function<bool()> isAnalyticsStorageDenied;
  std::function<bool()> isAdStorageDenied;

  // Logs a non-public event through the engine's event path.
  std::function<void(std::string_view origin, std::string_view name,
                     const InternalEventParameters& parameters)>
      logInternalEvent;

  // The running measurement controller's identity, or null.
  std::function<std::shared_ptr<APMIdentity>()> controllerIdentity;
};

// The hooks in force. Thread-safe; the answer stays valid while held.
std::shared_ptr<const FoundationHooks> foundationHooks();
// Replaces the hooks in force and answers the previous ones.
std::shared_ptr<const FoundationHooks> setFoundationHooks(std::shared_ptr<const FoundationHooks> hooks);

// Installs hooks for the lifetime of the object (tests), then restores the
// previous ones.
class ScopedFoundationHooks {
 public:
  explicit ScopedFoundationHooks(FoundationHooks hooks);
  ~ScopedFoundationHooks();
  ScopedFoundationHooks(const ScopedFoundationHooks&) = delete;
  ScopedFoundationHooks& operator=(const ScopedFoundationHooks&) = delete;

 private:
  std::shared_ptr<const FoundationHooks> previous_;
};

// Accessors with the defaults. Thread-safe.
std::shared_ptr<APMMonitor> currentMonitor();
std::int32_t maxPublicEventParameterValueLength();    // 500
std::int32_t maxInternalEventParameterValueLength();  // the public one when above 256, else 256
std::int32_t maxPublicEventParams();                  // 100
bool itemScopedCustomParameterEnabled();              // true
std::int32_t maxItemScopedCustomParameters();         // 27
double adIDCacheTime();                               // 1
bool gateIDFAOnATTMASEnabled();                       // false
bool isAnalyticsStorageDenied();                      // false
bool isAdStorageDenied();                             // false
void logInternalEvent(std::string_view origin, std::string_view name,
                      const InternalEventParameters& parameters);  // dropped
std::shared_ptr<APMIdentity> controllerIdentity();                 // null

}  // namespace measurement
