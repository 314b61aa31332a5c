/*
 * Lets other libraries in the app reach the analytics front controller through a filter. Events
 * and user properties first pass the name and origin rules of ZIZConnectorUtils, and what those
 * rules refuse is dropped without a report. Listeners are kept by origin in a shared Routing,
 * which depends on one front-controller listener, simplifies events on the connector queue and
 * delivers them on the main queue. Conditional user properties are translated between loose
 * dictionaries and the type their keeper stores. An Environment may replace the front controller,
 * queues, clock and keeper; otherwise the shared ones serve.
 */
#include "measurement/engine/RUZIzaveridoConnector.h"

#include "measurement/engine/ConfigurationServices.h"
#include "measurement/engine/MeasurementServices.h"
#include "measurement/engine/RUZIzaverido.h"
#include "measurement/engine/ZIZConnectorUtils.h"
#include "measurement/foundation/APMNameTables.h"

#include "platform/appcore/DADEzuredizi.h"
#include "platform/appcore/ZIZApp.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Clock.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace measurement {

namespace {

using platform::plist::Value;

constexpr std::string_view kCampaignIntegrationParameter = "_cis";
constexpr std::string_view kClxOrigin = "clx";

// The origins whose campaign events are tagged with their integration.
std::optional<std::string_view> campaignIntegration(std::string_view origin) {
  if (origin == "zcm") return "zcm_integration";
  if (origin == "zdl") return "zdl_integration";
  if (origin == "ziam") return "ziam_integration";
  if (origin == "zrc") return "zrc_integration";
  return std::nullopt;
}

RawParameters rawParametersFrom(const platform::plist::Dictionary& dictionary) {
  RawParameters parameters;
  for (const auto& [key, value] : dictionary) parameters.emplace(key, value);
  return parameters;
}

// The pointer leads into `dictionary` and is valid only as long as that entry. Null stands both
// for a missing key and for a value that is not text.
const std::string* textOf(const RawParameters& dictionary, std::string_view key) {
  auto found = dictionary.find(key);
  return found == dictionary.end() ? nullptr : found->second.string();
}

// Reads numbers from the plist form alone; a raw value in the other form gives nothing.
std::optional<double> numberOf(const RawValue& value) {
  const auto* plist = value.plist();
  return plist ? plist->number() : std::nullopt;
}

// The answer of one maxUserProperties call, shared with its callback so an
// answer that comes after the caller gave up has somewhere to go.
struct MaxUserPropertiesAnswer {
  std::mutex mutex;
  std::condition_variable answered;
  // Empty until the answer arrives, which lets the waiting caller tell "not yet" from an answer of
  // 0. Guarded by `mutex`.
  std::optional<std::int64_t> value;
};

}  // namespace

// What the front-controller listener needs; it holds this weakly, so a
// connector that is gone is simply not told.
struct RUZIzaveridoConnector::Routing {
  // Both queues are kept by reference, so they must outlive the routing and the blocks it posts.
  Routing(platform::DispatchQueue& queue, platform::DispatchQueue& mainQueue)
      : queue(queue), mainQueue(mainQueue) {}

  void route(const APMEvent& event);

  platform::DispatchQueue& queue;
  platform::DispatchQueue& mainQueue;
  // Registration may come from any thread while events are routed on the
  // analytics queue.
  mutable std::mutex mutex;
  // One listener for each origin. std::less<> allows lookups by string_view without building a
  // string.
  std::map<std::string, std::shared_ptr<RUZIzaveridoInteropListener>, std::less<>> listeners;
  // Set while the front controller holds our listener. Guarded by `mutex` like the map, so that
  // the two change together.
  std::optional<LogEventListenerToken> token;
};

// Picks the recipients under the lock, then leaves the thread that logged the event: parameters
// are simplified on the connector queue and listeners are called on the main queue.
void RUZIzaveridoConnector::Routing::route(const APMEvent& event) {
  if (!ZIZConnectorUtils::isEventNameAllowedForListeners(event.name())) return;
  std::vector<std::shared_ptr<RUZIzaveridoInteropListener>> recipients;
  {
    std::lock_guard lock(mutex);
    // A listener registered for the event's own origin is the only recipient. Otherwise an app
    // event goes to all listeners, and an event of another origin goes to nobody: with "crash" and
    // "clx" registered, a "crash" event reaches the first alone, while an app event reaches both.
    if (auto own = listeners.find(event.origin()); own != listeners.end()) {
      recipients.push_back(own->second);
    } else if (ZIZConnectorUtils::isAppOrigin(event.origin())) {
      for (const auto& [origin, listener] : listeners) recipients.push_back(listener);
    }
  }
  if (recipients.empty()) return;
  // The block owns the event and the shared pointers and does not refer to the Routing, so it can
  // run after the connector is gone. A listener unregistered in the meantime still gets this
  // event. `mutable` is needed to move the recipients on into the second block.
  queue.async([event, recipients = std::move(recipients), main = &mainQueue]() mutable {
    auto parameters = simplifiedParametersFromEventParameters(rawParameters(event.parameters()));
    main->async([name = event.name(), parameters = std::move(parameters),
                 recipients = std::move(recipients)] {
      for (const auto& listener : recipients) listener->messageTriggered(name, parameters);
    });
  });
}

RUZIzaveridoConnector::RUZIzaveridoConnector() : RUZIzaveridoConnector(Environment{}) {}

// Each part the environment leaves null falls back to the shared one. routing_ is built from
// queue_, so queue_ has to be declared before it in the class.
RUZIzaveridoConnector::RUZIzaveridoConnector(Environment environment)
    : environment_(environment),
      queue_(environment.queue ? *environment.queue : connectorQueue()),
      clock_(environment.clock ? *environment.clock : platform::SystemClock::shared()),
      routing_(std::make_shared<Routing>(
          queue_, environment.mainQueue ? *environment.mainQueue : platform::MainQueue::shared())) {
}

// Clearing the map matters even though the front-controller listener goes too: a route() already
// running holds the Routing alive and then finds no recipients. The token is taken out under the
// lock but given back after it, so the front controller is not called with the mutex held.
RUZIzaveridoConnector::~RUZIzaveridoConnector() {
  std::optional<LogEventListenerToken> token;
  {
    std::lock_guard lock(routing_->mutex);
    token = std::exchange(routing_->token, std::nullopt);
    routing_->listeners.clear();
  }
  if (token) removeLogEventListener(token);
}

platform::SerialQueue& RUZIzaveridoConnector::connectorQueue() {
  // Made on first use and shared by the connectors that were given no queue, whose work therefore
  // runs in one order.
  static platform::SerialQueue queue{std::string(kQueueLabel)};
  return queue;
}

void RUZIzaveridoConnector::load() {
  platform::appcore::ZIZApp::registerInternalLibrary(
      std::string(kLibraryName), std::string(kLibraryVersion), componentsToRegister());
}

std::vector<platform::appcore::DADEzuredizi> RUZIzaveridoConnector::componentsToRegister() {
  // Only the recipe is registered here; a connector with the default environment is made when the
  // factory is called.
  return {platform::appcore::DADEzuredizi::componentWithProtocol<RUZIzaveridoInterop>(
      std::string(kInteropProtocol), [] { return std::make_shared<RUZIzaveridoConnector>(); })};
}

void RUZIzaveridoConnector::logInternalEvent(std::string_view origin, std::string_view name,
                                             RawParameters parameters) const {
  // An injected front controller takes the place of the static one. The add and remove helpers
  // below choose by the same test, so a token goes back to the controller that issued it.
  if (auto* front = environment_.frontController) {
    front->logInternalEventWithOrigin(origin, name, std::move(parameters));
  } else {
    RUZIzaverido::logInternalEventWithOrigin(origin, name, std::move(parameters));
  }
}

std::optional<LogEventListenerToken> RUZIzaveridoConnector::addLogEventListener(
    LogEventListener listener) const {
  if (auto* front = environment_.frontController) {
    return front->addLogEventListener(std::move(listener));
  }
  return RUZIzaverido::addLogEventListener(std::move(listener));
}

void RUZIzaveridoConnector::removeLogEventListener(
    std::optional<LogEventListenerToken> token) const {
  if (auto* front = environment_.frontController) {
    front->removeLogEventListener(token);
  } else {
    RUZIzaverido::removeLogEventListener(token);
  }
}

// --- Events and user properties ---

void RUZIzaveridoConnector::logEventWithOrigin(std::string_view origin, std::string_view name,
                                               RawParameters parameters) {
  // The check sees the parameters as the caller passed them, before the tags below are added.
  if (!ZIZConnectorUtils::isOriginAllowed(origin) ||
      !ZIZConnectorUtils::shouldLogEventWithName(name, parameters)) {
    return;
  }
  // insert_or_assign overrides a value the caller supplied under the same key. A campaign event
  // from "zcm" leaves with `_cis` set to "zcm_integration"; one from "crash" leaves without the
  // tag.
  if (name == kEventCampaign) {
    if (auto integration = campaignIntegration(origin)) {
      parameters.insert_or_assign(std::string(kCampaignIntegrationParameter), Value(*integration));
    }
  }
  // Applies to app exceptions of this one origin; the same event from elsewhere keeps its
  // parameters as they are.
  if (name == kEventAppException && origin == kClxOrigin) {
    parameters.insert_or_assign(std::string(kParamRealtime), Value(std::int64_t{1}));
  }
  logInternalEvent(origin, name, std::move(parameters));
}

void RUZIzaveridoConnector::setUserPropertyWithOrigin(std::string_view origin,
                                                      std::string_view name, RawValue value) {
  // The origin matters twice: it may be blocked as a whole, and the property rule makes an
  // exception for certain origins.
  if (!ZIZConnectorUtils::isOriginAllowed(origin) ||
      !ZIZConnectorUtils::isUserPropertyAllowed(name, origin)) {
    return;
  }
  if (auto* front = environment_.frontController) {
    front->setInternalUserProperty(std::move(value), name, origin);
  } else {
    RUZIzaverido::sharedInstance().setInternalUserProperty(std::move(value), name, origin);
  }
}

void RUZIzaveridoConnector::getUserPropertiesWithCallback(UserPropertiesCallback callback) {
  if (!callback) return;
  // The query includes internal properties because the filter lets one of them through,
  // kUserPropertyFirstOpenTime; the other names that start with an underscore are removed before
  // the caller sees the result.
  auto filtered = [callback = std::move(callback)](platform::plist::Dictionary properties) {
    std::erase_if(properties, [](const auto& entry) {
      return !ZIZConnectorUtils::isUserPropertyAllowedForQuery(entry.first);
    });
    callback(std::move(properties));
  };
  if (auto* front = environment_.frontController) {
    front->userPropertiesIncludingInternal(true, &queue_, std::move(filtered));
  } else {
    RUZIzaverido::userPropertiesIncludingInternal(true, &queue_, std::move(filtered));
  }
}

// Turns the asynchronous query into a blocking one. The calling thread waits at most
// maxUserPropertiesTimeout, and 0 is returned when no answer came in time, so a caller cannot tell
// that from a real 0.
std::int64_t RUZIzaveridoConnector::maxUserProperties(std::string_view origin) {
  // The answer passes these queues, so a caller holding one would only wait
  // out the time.
  if (queue_.isCurrent() || APMAnalytics::isCurrentQueueSerialQueue()) return 0;
  auto answer = std::make_shared<MaxUserPropertiesAnswer>();
  // Captures the shared pointer by value: after a time-out the callback still writes into a living
  // object, not into this function's ended frame.
  auto answered = [answer](std::int64_t value) {
    std::lock_guard lock(answer->mutex);
    answer->value = value;
    answer->answered.notify_all();
  };
  if (auto* front = environment_.frontController) {
    front->maxUserPropertiesForOrigin(origin, &queue_, std::move(answered));
  } else {
    RUZIzaverido::sharedInstance().maxUserPropertiesForOrigin(origin, &queue_, std::move(answered));
  }
  // The front controller answers nothing for an empty origin (it logs why).
  if (origin.empty()) return 0;
  std::unique_lock lock(answer->mutex);
  // The predicate covers an answer that came before the wait began, as well as wake-ups without an
  // answer.
  answer->answered.wait_for(lock, environment_.maxUserPropertiesTimeout,
                            [&] { return answer->value.has_value(); });
  return answer->value.value_or(0);
}

// --- Listeners ---

void RUZIzaveridoConnector::registerAnalyticsListener(
    std::shared_ptr<RUZIzaveridoInteropListener> listener, std::string_view origin) {
  // A null listener or an origin outside the allowed list is ignored without a report.
  if (!listener || !ZIZConnectorUtils::isListenerOriginAllowed(origin)) return;
  std::lock_guard lock(routing_->mutex);
  // A second registration for an origin replaces the first listener.
  routing_->listeners.insert_or_assign(std::string(origin), std::move(listener));
  // One front-controller listener serves all origins, so later registrations only change the map.
  if (routing_->token) return;
  // Adding never calls the listener at once, so the lock may be held: two
  // first registrations cannot both add one.
  routing_->token =
      addLogEventListener([routing = std::weak_ptr<Routing>(routing_)](const APMEvent& event) {
        // The locked pointer keeps the Routing alive until route() returns, even if the connector
        // is destroyed meanwhile.
        if (auto alive = routing.lock()) alive->route(event);
      });
}

void RUZIzaveridoConnector::unregisterAnalyticsListenerWithOrigin(std::string_view origin) {
  std::optional<LogEventListenerToken> token;
  {
    std::lock_guard lock(routing_->mutex);
    if (auto found = routing_->listeners.find(origin); found != routing_->listeners.end()) {
      routing_->listeners.erase(found);
    }
    // The front-controller listener stays as long as another origin is registered. An unknown
    // origin therefore changes nothing while others remain.
    if (!routing_->listeners.empty()) return;
    // Leaves the token empty, so the next registration adds a fresh front-controller listener.
    token = std::exchange(routing_->token, std::nullopt);
  }
  // With no listener ever added this removes nothing, which the front
  // controller reports.
  removeLogEventListener(token);
}

std::optional<LogEventListenerToken> RUZIzaveridoConnector::logEventListener() const {
  std::lock_guard lock(routing_->mutex);
  return routing_->token;
}

// Keeps numbers and strings in plist form and drops the rest. From {a: 3, b: "x", c: a nested
// dictionary} the result holds a and b only; an event without such values gives an empty
// dictionary.
platform::plist::Dictionary RUZIzaveridoConnector::simplifiedParametersFromEventParameters(
    const RawParameters& parameters) {
  platform::plist::Dictionary simplified;
  for (const auto& [name, raw] : parameters) {
    if (const auto* plist = raw.plist()) {
      if (plist->isNumber() || plist->string()) simplified.emplace(name, *plist);
    } else if (const auto* value = raw.value()) {
      // The integer case keeps a 64-bit value an integer instead of passing it through a double,
      // which could lose digits.
      if (value->isInt64()) {
        simplified.emplace(name, Value(value->int64Value()));
      } else if (value->isDouble()) {
        simplified.emplace(name, Value(value->doubleValue()));
      } else if (const auto* text = value->stringValue()) {
        simplified.emplace(name, Value(*text));
      }
    }
  }
  return simplified;
}

// --- Conditional user properties ---

RUZIzaveridoConnector::Keeper RUZIzaveridoConnector::conditionalProperties() const {
  // An injected keeper is borrowed and needs no owner, hence the null pointer. Otherwise the
  // result carries the services along with the reference, because the reference is good only while
  // something holds them.
  if (environment_.conditionalUserProperties) {
    return {nullptr, *environment_.conditionalUserProperties};
  }
  auto services = measurementServices();
  // The reference is taken before `services` is moved from in the return statement.
  auto& properties = services->configuration->conditionalUserProperties();
  return {std::move(services), properties};
}

void RUZIzaveridoConnector::setConditionalUserProperty(const RawParameters& dictionary) {
  if (dictionary.empty()) return;
  APMConditionalUserProperty property;
  // Events arrive as nested dictionaries. Anything else, or a dictionary no event can be made
  // from, gives nothing, and the field is then left empty.
  auto event = [this](const RawValue& raw) -> std::optional<APMEvent> {
    const auto* plist = raw.plist();
    if (!plist || !plist->dictionary()) return std::nullopt;
    return eventFromDictionary(rawParametersFrom(*plist->dictionary()));
  };
  // A value of the wrong type is ignored like an unknown key: the keeper
  // would otherwise store what the field cannot hold.
  for (const auto& [key, raw] : dictionary) {
    const auto* text = raw.string();
    const auto number = numberOf(raw);
    if (key == "name") {
      if (text) property.name = *text;
    } else if (key == "origin") {
      if (text) property.origin = *text;
    } else if (key == "value") {
      // Text is wrapped through APMValue, which may refuse it; a value already in the engine's own
      // form is copied as it is. The field stays unset in other cases.
      if (text) {
        if (auto value = APMValue::initWithString(raw)) property.value = ZIDIValue(*value);
      } else if (const auto* value = raw.value()) {
        property.value = *value;
      }
    } else if (key == "triggerEventName") {
      if (text) property.triggerEventName = *text;
    } else if (key == "triggerTimeout") {
      if (number) property.triggerTimeout = *number;
    } else if (key == "timeToLive") {
      if (number) property.timeToLive = *number;
    } else if (key == "creationTimestamp") {
      if (number) property.creationTimestamp = *number;
    } else if (key == "triggeredTimestamp") {
      if (number) property.triggeredTimestamp = *number;
    } else if (key == "active") {
      // Any number other than 0 counts as active.
      if (number) property.active = *number != 0;
    } else if (key == "triggeredEvent") {
      property.triggeredEvent = event(raw);
    } else if (key == "timedOutEvent") {
      property.timedOutEvent = event(raw);
    } else if (key == "expiredEvent") {
      property.expiredEvent = event(raw);
    }
  }
  conditionalProperties().properties.setConditionalUserProperty(property, property.name);
}

void RUZIzaveridoConnector::clearConditionalUserProperty(
    std::string_view name, std::string_view origin, std::string_view clearEventName,
    const RawParameters& clearEventParameters) {
  if (clearEventParameters.empty()) return;
  const auto& [key, value] = *clearEventParameters.begin();
  auto clearEvent = eventWithOrigin(origin, clearEventName, {{key, value}});
  // If no clear event could be made, the keeper is called all the same, with none.
  conditionalProperties().properties.clearConditionalUserPropertyWithClearEvent(
      clearEvent ? std::optional<APMEvent>(std::move(*clearEvent)) : std::nullopt, name);
}

std::vector<platform::plist::Dictionary> RUZIzaveridoConnector::conditionalUserProperties(
    std::string_view origin, std::string_view propertyNamePrefix) {
  std::vector<platform::plist::Dictionary> answer;
  for (const auto& property :
       conditionalProperties().properties.conditionalUserPropertiesWithNamePrefix(
           propertyNamePrefix, origin)) {
    const std::string* value = property.value ? property.value->stringValue() : nullptr;
    // Properties without a name, or whose value is not a string, are left out, so the answer can
    // be shorter than the keeper's list. A property "level" with the number 3 does not appear.
    if (property.name.empty() || !value) continue;
    answer.push_back({{"name", Value(property.name)}, {"value", Value(*value)}});
  }
  return answer;
}

// Missing or non-text origins and names are passed on as absent, and APMEvent decides whether that
// makes an event. A "parameters" entry that is not a dictionary counts as no parameters.
std::optional<ZIDIEvent> RUZIzaveridoConnector::eventFromDictionary(
    const RawParameters& dictionary) const {
  const auto* origin = textOf(dictionary, "origin");
  const auto* name = textOf(dictionary, "name");
  RawParameters parameters;
  if (auto found = dictionary.find("parameters"); found != dictionary.end()) {
    if (const auto* plist = found->second.plist(); plist && plist->dictionary()) {
      parameters = rawParametersFrom(*plist->dictionary());
    }
  }
  // The present time is the default; only a numeric "timestamp" replaces it, so a timestamp given
  // as text is ignored.
  double timestamp = clock_.now();
  if (auto found = dictionary.find("timestamp"); found != dictionary.end()) {
    if (auto seconds = numberOf(found->second)) timestamp = *seconds;
  }
  auto event = APMEvent::initWithOrigin(
      origin ? std::optional<std::string_view>(*origin) : std::nullopt, false,
      name ? std::optional<std::string_view>(*name) : std::nullopt, timestamp, 0, parameters);
  if (!event) return std::nullopt;
  return ZIDIEvent(std::move(*event));
}

// The variant for parts already at hand: the time is always the clock's, and a refusal by APMEvent
// comes back as nothing.
std::optional<ZIDIEvent> RUZIzaveridoConnector::eventWithOrigin(
    std::string_view origin, std::string_view eventName, const RawParameters& parameters) const {
  auto event = APMEvent::initWithOrigin(origin, false, eventName, clock_.now(), 0, parameters);
  if (!event) return std::nullopt;
  return ZIDIEvent(std::move(*event));
}

}  // namespace measurement
