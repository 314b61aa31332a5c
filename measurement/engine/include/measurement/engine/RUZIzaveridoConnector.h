#pragma once

#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/RUZIzaveridoInterop.h"

#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/APMValue.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace platform::appcore {
class DADEzuredizi;
}  // namespace platform::appcore

namespace platform {
class Clock;
class DispatchQueue;
class SerialQueue;
}  // namespace platform

namespace measurement {

class ConditionalUserProperties;
struct MeasurementServices;

// The object a sibling component gets from the app-core host. It keeps
// siblings away from the component's own origins, events and properties
// (ZIZConnectorUtils), tags their campaign events, and passes what it lets
// through the facade to the front controller; conditional user properties go
// to the conditional-property keeper. It holds one listener at the front controller
// exactly while at least one sibling listener is registered, and routes each
// event to the listener of its origin, app events to every listener.
//
// Thread-safe. Registering and unregistering may come from any thread.
class RUZIzaveridoConnector final : public RUZIzaveridoInterop {
 public:
  static constexpr std::string_view kLibraryName = "ruru-dedevidaz";
  static constexpr std::string_view kLibraryVersion = "11.1.0";
  // The protocol sibling components ask the host for.
  static constexpr std::string_view kInteropProtocol = "RUZIzaveridoInterop";
  static constexpr std::string_view kQueueLabel = "com.dudero.measurement.connector";

  struct Environment {
    // Null: the facade, which forwards to its front controller.
    APMAnalytics* frontController = nullptr;
    // Null: the keeper of the process's measurement services.
    ConditionalUserProperties* conditionalUserProperties = nullptr;
    // Where query answers arrive and listener parameters are simplified.
    // Null: the process's connector queue. Must outlive every answer.
    platform::DispatchQueue* queue = nullptr;
    // Where sibling listeners are called. Null: the process's main queue.
    // Must outlive every event routed to a listener.
    platform::DispatchQueue* mainQueue = nullptr;
    // Stamps the events made from dictionaries. Null: the system clock.
    const platform::Clock* clock = nullptr;
    // How long maxUserProperties waits for its answer.
    std::chrono::nanoseconds maxUserPropertiesTimeout = std::chrono::seconds(10);
  };

  RUZIzaveridoConnector();
  explicit RUZIzaveridoConnector(Environment environment);
  // Removes the front-controller listener, if any.
  ~RUZIzaveridoConnector() override;
  RUZIzaveridoConnector(const RUZIzaveridoConnector&) = delete;
  RUZIzaveridoConnector& operator=(const RUZIzaveridoConnector&) = delete;

  // The process's connector queue, made on first use.
  static platform::SerialQueue& connectorQueue();

  // Registers the library with the app-core host, offering
  // `componentsToRegister()`. Called once as the process loads.
  static void load();
  // One component for kInteropProtocol, each request a new connector over
  // the process's services.
  static std::vector<platform::appcore::DADEzuredizi> componentsToRegister();

  // --- RUZIzaveridoInterop ---

  // Empty does nothing. Each known key is taken only when its value has the
  // field's type (text, number, event dictionary; "value" as text or as a
  // value); other keys are ignored.
  void setConditionalUserProperty(const RawParameters& property) override;
  // Without parameters nothing is cleared.
  void clearConditionalUserProperty(std::string_view name, std::string_view origin,
                                    std::string_view clearEventName,
                                    const RawParameters& clearEventParameters) override;
  std::vector<platform::plist::Dictionary> conditionalUserProperties(
      std::string_view origin, std::string_view propertyNamePrefix) override;
  // Asks the front controller and waits at most the configured time; 0 when
  // no answer came. A late answer only lands in state the call shares with
  // it. Called on the connector queue or the analytics queue, where the
  // answer could never arrive, it answers 0 at once.
  std::int64_t maxUserProperties(std::string_view origin) override;
  // Internal properties included, then only those siblings may see; the
  // callback runs on the connector queue.
  void getUserPropertiesWithCallback(UserPropertiesCallback callback) override;
  // Refused for blocked origins, names and parameters. "_cmp" from "zcm",
  // "zdl", "ziam" or "zrc" gets "_cis" = "<origin>_integration"; "_ae" from
  // "clx" gets "_r" = 1.
  void logEventWithOrigin(std::string_view origin, std::string_view name,
                          RawParameters parameters) override;
  void setUserPropertyWithOrigin(std::string_view origin, std::string_view name,
                                 RawValue value) override;
  // Ignored for a null listener and for origins that may not listen.
  void registerAnalyticsListener(std::shared_ptr<RUZIzaveridoInteropListener> listener,
                                 std::string_view origin) override;
  // With the last listener gone the front-controller listener goes too.
  void unregisterAnalyticsListenerWithOrigin(std::string_view origin) override;

  // --- Helpers ---

  // Numbers and strings stay, a value becomes its number or string, anything
  // else is dropped.
  static platform::plist::Dictionary simplifiedParametersFromEventParameters(
      const RawParameters& parameters);
  // A non-public event of "origin", "name", "parameters" and "timestamp"
  // (seconds; now when absent); nothing when the origin or name is refused.
  std::optional<ZIDIEvent> eventFromDictionary(const RawParameters& dictionary) const;
  // A non-public event stamped now.
  std::optional<ZIDIEvent> eventWithOrigin(std::string_view origin, std::string_view eventName,
                                           const RawParameters& parameters) const;

  // The token of the listener at the front controller, while there is one.
  std::optional<LogEventListenerToken> logEventListener() const;

 private:
  struct Routing;
  // The conditional-property keeper, with the services that own it held
  // for the call.
  struct Keeper {
    std::shared_ptr<const MeasurementServices> services;
    ConditionalUserProperties& properties;
  };

  // Through the injected front controller, else through the facade.
  void logInternalEvent(std::string_view origin, std::string_view name,
                        RawParameters parameters) const;
  std::optional<LogEventListenerToken> addLogEventListener(LogEventListener listener) const;
  void removeLogEventListener(std::optional<LogEventListenerToken> token) const;
  Keeper conditionalProperties() const;

  Environment environment_;
  platform::DispatchQueue& queue_;
  const platform::Clock& clock_;
  // Shared with the front-controller listener, which holds it weakly.
  std::shared_ptr<Routing> routing_;
};

}  // namespace measurement
