#pragma once

#include "measurement/config/ForwardingConfigurationServices.h"

#include "measurement/engine/APMConditionalUserProperty.h"
#include "measurement/engine/ConfigurationServices.h"

#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/APMValue.h"
#include "measurement/foundation/Error.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {
class Clock;
}

namespace measurement {

class APMDatabase;
class APMMeasurement;

// Keeps the conditional user properties: stores, replaces, clears and lists
// them, and advances them on every event the measurement controller writes.
// The records and the user properties they set live in the measurement
// controller's database; all work on them runs on its worker queue, each
// operation in one transaction, and the events they produce go through the
// controller's event road after the commit.
//
// The public operations may be called from any thread; they check the
// request on the caller's thread and queue the work. The operations named
// "...OnWorkerQueue" and the two removals run on the worker queue only.
class APMConditionalUserPropertyController
    : public ConditionalUserProperties,
      public std::enable_shared_from_this<APMConditionalUserPropertyController> {
 public:
  // The longest time a query waits for the worker queue.
  static constexpr std::chrono::milliseconds kQueryTimeout{30'000};
  // Bounds of the trigger time-out and the time to live, in seconds (the
  // upper one is 180 days).
  static constexpr double kMinimumInterval = 0.001;
  static constexpr double kMaximumInterval = 15'552'000;

  struct Environment {
    // The measurement controller whose database, worker queue and event
    // road are used; empty: the process's shared one. While it answers
    // null, requests are dropped and queries answer nothing.
    std::function<std::shared_ptr<APMMeasurement>()> measurement;
    // Dates new requests; null: the system clock. Must outlive the object.
    // Worker-queue work dates by the database's clock.
    platform::Clock* clock = nullptr;
    std::chrono::milliseconds queryTimeout = kQueryTimeout;
  };

  // The process's controller, made once, over the shared measurement
  // controller.
  static std::shared_ptr<APMConditionalUserPropertyController> sharedInstance();
  // A controller of its own (tests, other set-ups).
  static std::shared_ptr<APMConditionalUserPropertyController> make(Environment environment);

  // --- Public operations (any thread) ---

  // Stores or replaces the property under `name`; one without a value
  // removes it, its expired event serving as the clear event. The creation
  // time is now.
  void setConditionalUserProperty(const APMConditionalUserProperty& property,
                                  std::string_view name) override;
  // None is refused (logged).
  void setConditionalUserProperty(const std::optional<APMConditionalUserProperty>& property,
                                  std::string_view name);
  // Removes the property; the clear event, when given, is logged with the
  // stored property's origin.
  void clearConditionalUserPropertyWithClearEvent(const std::optional<APMEvent>& clearEvent,
                                                  std::string_view name) override;
  // The stored properties whose name starts with `prefix` and whose origin
  // is `origin` (nil or empty: any; compared without regard to ASCII case).
  // Waits for the worker queue for at most the query time-out; nothing when
  // it did not answer in time, when measurement is disabled, on a database
  // error, or when `prefix` or `origin` is neither nil nor a string. Not to
  // be called on the worker queue.
  std::optional<std::vector<APMConditionalUserProperty>> conditionalUserPropertiesWithNamePrefix(
      const RawValue& prefix, const RawValue& origin);
  // The same; nothing answers as no property.
  std::vector<APMConditionalUserProperty> conditionalUserPropertiesWithNamePrefix(
      std::string_view prefix, std::string_view origin) override;

  // --- Worker queue ---

  void setConditionalUserPropertyOnWorkerQueue(
      const std::optional<APMConditionalUserProperty>& property);
  // `property` carries the name and, in `expiredEvent`, the clear event.
  void removeConditionalUserPropertyOnWorkerQueue(
      const std::optional<APMConditionalUserProperty>& property);
  // Times out and expires what is due and triggers what waits for the
  // event, in one transaction; writes the time-out and expiry events (they
  // belong before the event) and answers the triggered ones (after it).
  // Nothing when the transaction rolled back.
  std::optional<std::vector<APMEvent>> processEventOnWorkerQueue(const APMEvent& event) override;
  std::optional<std::vector<APMEvent>> processEventOnWorkerQueue(const std::optional<APMEvent>& event);
  // Steps of the transaction above; false or nothing on failure.
  bool removeTimedOutCUPWithTimedOutEvents(std::vector<APMEvent>& timedOutEvents);
  bool removeExpiredCUPWithExpiredEvents(std::vector<APMEvent>& expiredEvents);
  std::optional<std::vector<APMEvent>> updateConditionalUserPropertiesWithEventNameOnWorkerQueue(
      std::string_view eventName);

  struct ConstructionToken {
    explicit ConstructionToken() = default;
  };
  APMConditionalUserPropertyController(ConstructionToken, Environment environment);

 private:
  std::shared_ptr<APMMeasurement> measurement() const;
  // The measurement controller, only when called on its worker queue.
  std::shared_ptr<APMMeasurement> measurementOnItsQueue() const;
  // Its database; null (with `error`) off its queue or before it opened.
  std::shared_ptr<APMDatabase> databaseOnItsQueue(Error* error) const;
  // Queues `block` on the measurement controller's worker queue with a weak
  // hold on this object; dropped without a controller.
  void schedule(std::string_view blockID,
                std::function<void(APMConditionalUserPropertyController&)> block);
  // Past the blocklist into storage, not through this object again.
  static void writeFilteredEvents(APMMeasurement& controller, std::vector<APMEvent>& events);

  const Environment environment_;
};

// The older class name of the controller; it adds nothing.
using ZIDIConditionalUserPropertyController = APMConditionalUserPropertyController;

// The configuration layer whose conditional user properties are kept by
// `controller` (null: the shared one); every other piece comes from the base
// layer.
class ConditionalUserPropertyConfigurationServices final : public ForwardingConfigurationServices {
 public:
  explicit ConditionalUserPropertyConfigurationServices(
      std::shared_ptr<ConfigurationServices> base,
      std::shared_ptr<APMConditionalUserPropertyController> controller = nullptr);

  ConditionalUserProperties& conditionalUserProperties() override { return *controller_; }

 private:
  const std::shared_ptr<APMConditionalUserPropertyController> controller_;
};

}  // namespace measurement
