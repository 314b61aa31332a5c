/*
 * Stores conditional user properties, activates them when their trigger event arrives, and removes
 * them on request, on time-out or on expiry, together with the user property an active one has
 * written. Public calls check their input on the caller's thread and queue a block on the
 * measurement's worker queue; only the query waits for its block. Changes run inside a database
 * transaction, which collects the events to be produced, and these leave the controller only after
 * the commit. An incoming event first clears timed-out and expired properties and then activates
 * those it triggers.
 */
#include "measurement/config/APMConditionalUserPropertyController.h"

#include "measurement/engine/APMDatabase.h"
#include "measurement/engine/APMMeasurement.h"

#include "measurement/foundation/APMDataTypeValidator.h"
#include "measurement/foundation/APMLogDisplay.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMScheduler.h"
#include "measurement/foundation/APMUserAttribute.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Clock.h"

#include <cassert>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

namespace measurement {

namespace {

using Property = APMConditionalUserProperty;
using Properties = std::vector<APMConditionalUserProperty>;
using Validator = APMDataTypeValidator;

constexpr std::string_view kSetBlockID = "APMConditionalUserPropertyController:88";
constexpr std::string_view kClearBlockID = "APMConditionalUserPropertyController:113";
constexpr std::string_view kQueryBlockID = "APMConditionalUserPropertyController:161";

void log(std::int64_t level, std::int64_t code, std::string_view message,
         const LogContexts& contexts = {}) {
  currentMonitor()->logWithLevel(level, code, message, contexts);
}

LogContext nameContext(std::string_view name) { return LogContext(userAttributeNameForLog(name)); }

bool isWithinBounds(double seconds) {
  // Written so that NaN is out of bounds too.
  return seconds >= APMConditionalUserPropertyController::kMinimumInterval &&
         seconds <= APMConditionalUserPropertyController::kMaximumInterval;
}

// Checks a request before anything is queued; the validator logs refused
// names and values itself.
bool isValidRequest(const Property& property) {
  if (!Validator::isValidConditionalUserPropertyOrigin(property.origin) ||
      !Validator::isValidConditionalUserPropertyName(property.name)) {
    return false;
  }
  // A missing value is accepted: it turns the request into a removal once it reaches the worker
  // queue. The two intervals below are checked in that case too.
  if (property.value && !Validator::isValidConditionalUserPropertyValue(RawValue(*property.value))) {
    return false;
  }
  if (!isWithinBounds(property.triggerTimeout)) {
    log(2, 11000, "Invalid conditional user property trigger timeout",
        {LogContext(property.triggerTimeout)});
    return false;
  }
  if (!isWithinBounds(property.timeToLive)) {
    log(2, 11001, "Invalid conditional user property time to live", {LogContext(property.timeToLive)});
    return false;
  }
  return true;
}

// A missing name and an empty one mean the same: the property waits for no event and becomes
// active as soon as it is set.
bool hasEmptyTrigger(const Property& property) {
  return !property.triggerEventName || property.triggerEventName->empty();
}

// A produced event: the configured event's name and parameters under the
// property's origin. Nothing when the origin or name is refused.
std::optional<APMEvent> producedEvent(std::string_view origin, const APMEvent& configured,
                                      double timestamp) {
  return APMEvent::initWithOrigin(origin, false, configured.name(), timestamp, 0,
                                  rawParameters(configured.parameters()));
}

// Writes the property's user property; false (with `error`) when it cannot
// be made or written.
bool writeUserAttribute(APMDatabase& database, const Property& property, double lastSetTimestamp,
                        Error* error) {
  std::optional<APMUserAttribute> attribute;
  if (property.value) {
    attribute = APMUserAttribute::initWithOrigin(property.origin, property.name, *property.value,
                                                 lastSetTimestamp);
  }
  // Reached both when the property has no value and when the attribute refuses the name or value,
  // so the two cases share one error.
  if (!attribute) {
    apmSetError(error, 1, "Invalid user property name or value");
    return false;
  }
  return database.updateUserAttribute(*attribute, error);
}

// What the query's caller and its worker block share: the block may finish
// after the caller stopped waiting, and then writes only here.
struct QuerySlot {
  std::mutex mutex;
  std::condition_variable answered;
  // Kept apart from properties, because an empty optional there is also an answer, namely that the
  // query failed.
  bool done = false;
  std::optional<Properties> properties;
  Error error;

  void fulfil(std::optional<Properties> result, Error failure) {
    {
      // The lock ends with this scope, before the notification, so the woken caller does not run
      // straight into a mutex that is still held.
      std::lock_guard lock(mutex);
      properties = std::move(result);
      error = std::move(failure);
      done = true;
    }
    answered.notify_all();
  }
};

const std::string* stringOf(const RawValue& value) { return value.string(); }

}  // namespace

// --- Making ---

std::shared_ptr<APMConditionalUserPropertyController>
APMConditionalUserPropertyController::sharedInstance() {
  // Never destroyed: queued blocks and other process-wide objects may reach
  // it until the process ends.
  static auto* const instance = new std::shared_ptr<APMConditionalUserPropertyController>(make(Environment{}));
  return *instance;
}

// Instances must be owned by a shared_ptr: queued blocks hold weak_from_this(), which is empty for
// any other object, and the blocks would then do nothing.
std::shared_ptr<APMConditionalUserPropertyController> APMConditionalUserPropertyController::make(
    Environment environment) {
  return std::make_shared<APMConditionalUserPropertyController>(ConstructionToken{},
                                                                std::move(environment));
}

APMConditionalUserPropertyController::APMConditionalUserPropertyController(ConstructionToken,
                                                                           Environment environment)
    : environment_([&] {
        // Fills in only what the caller left out, here the measurement lookup and below the clock,
        // so either can be supplied from outside.
        if (!environment.measurement) {
          environment.measurement = []() -> std::shared_ptr<APMMeasurement> {
            // Asking before the controller exists would warn.
            return APMMeasurement::hasSharedInstance() ? APMMeasurement::sharedInstance() : nullptr;
          };
        }
        if (!environment.clock) environment.clock = &platform::SystemClock::shared();
        // The move is spelled out because environment is captured by reference; a plain return
        // would copy it.
        return std::move(environment);
      }()) {}

// Asks the environment anew on each call instead of keeping a pointer, so the result can be null
// now and set later. With the default lookup it is null until the shared measurement exists.
std::shared_ptr<APMMeasurement> APMConditionalUserPropertyController::measurement() const {
  return environment_.measurement();
}

// The worker-queue methods reach their measurement through this check, directly or by way of
// databaseOnItsQueue. Null therefore means either that there is no measurement or that the code
// runs on some other queue.
std::shared_ptr<APMMeasurement> APMConditionalUserPropertyController::measurementOnItsQueue() const {
  auto controller = measurement();
  // Work of another controller's queue must not touch this one's database.
  if (!controller || !controller->scheduler().workerQueue().isCurrent()) return nullptr;
  return controller;
}

// No measurement, the wrong queue and a closed database all come back as a null pointer with the
// same error, so callers handle them as one case.
std::shared_ptr<APMDatabase> APMConditionalUserPropertyController::databaseOnItsQueue(
    Error* error) const {
  auto controller = measurementOnItsQueue();
  auto database = controller ? controller->database() : nullptr;
  apmRequirePointer(database.get(), error, 2, "Database is not open");
  return database;
}

// Queues a block on the current measurement's worker queue; without a measurement the request is
// dropped without a log line.
void APMConditionalUserPropertyController::schedule(
    std::string_view blockID, std::function<void(APMConditionalUserPropertyController&)> block) {
  auto controller = measurement();
  if (!controller) return;
  // The block holds only a weak reference, so waiting work does not keep the controller alive, and
  // a block whose controller is gone does nothing. The strong reference taken inside keeps it
  // alive while the block runs.
  controller->scheduler().scheduleOnWorkerQueueBlockID(
      blockID, [weak = weak_from_this(), block = std::move(block)] {
        if (auto self = weak.lock()) block(*self);
      });
}

void APMConditionalUserPropertyController::writeFilteredEvents(APMMeasurement& controller,
                                                               std::vector<APMEvent>& events) {
  for (APMEvent& event : events) controller.writeFilteredEventOnWorkerQueue(event);
}

// --- Public operations ---

void APMConditionalUserPropertyController::setConditionalUserProperty(const Property& property,
                                                                      std::string_view name) {
  // Works on a copy, since the name argument replaces whatever name the property carries, and
  // validation must see the final name.
  Property request = property;
  request.name = std::string(name);
  if (!isValidRequest(request)) return;
  // Stamped at the call and not when the block runs, so time spent in the queue does not shift it.
  // A property without a trigger later uses this as its trigger time too.
  request.creationTimestamp = environment_.clock->now();
  schedule(kSetBlockID, [request = std::move(request)](APMConditionalUserPropertyController& self) {
    // A request without a value is a removal, and its expired event, if it has one, serves as the
    // clear event.
    if (request.value) {
      self.setConditionalUserPropertyOnWorkerQueue(request);
    } else {
      self.removeConditionalUserPropertyOnWorkerQueue(request);
    }
  });
}

void APMConditionalUserPropertyController::setConditionalUserProperty(
    const std::optional<Property>& property, std::string_view name) {
  if (!property) {
    log(2, 11002, "Cannot set nil conditional user property");
    return;
  }
  setConditionalUserProperty(*property, name);
}

void APMConditionalUserPropertyController::clearConditionalUserPropertyWithClearEvent(
    const std::optional<APMEvent>& clearEvent, std::string_view name) {
  if (!Validator::isValidConditionalUserPropertyName(name)) return;
  Property request;
  // The origin stays empty: removal finds the row by name and takes the origin of the clear event
  // from the stored row.
  request.name = std::string(name);
  request.expiredEvent = clearEvent;
  schedule(kClearBlockID, [request = std::move(request)](APMConditionalUserPropertyController& self) {
    self.removeConditionalUserPropertyOnWorkerQueue(request);
  });
}

// Runs the query on the worker queue and blocks the caller until the answer comes or the time runs
// out. Nullopt stands for a refused argument, no measurement, a time-out or a failed query, while
// an empty list is a real answer.
std::optional<Properties> APMConditionalUserPropertyController::conditionalUserPropertiesWithNamePrefix(
    const RawValue& prefix, const RawValue& origin) {
  if (!prefix.isNil() && !stringOf(prefix)) {
    log(2, 11003, "Cannot query for conditional user properties. Name prefix is not a string. Class",
        {LogContext(prefix.className())});
    return std::nullopt;
  }
  if (!origin.isNil() && !stringOf(origin)) {
    log(2, 11004, "Cannot query for conditional user properties. Origin is not a string. Class",
        {LogContext(origin.className())});
    return std::nullopt;
  }
  auto controller = measurement();
  if (!controller) return std::nullopt;
  // Nil arguments become empty strings from here on. Arguments of any other type that is not a
  // string have already been refused above.
  const std::string prefixText = stringOf(prefix) ? *stringOf(prefix) : std::string();
  const std::string originText = stringOf(origin) ? *stringOf(origin) : std::string();

  // Caller and block own the slot together, so it outlives whichever of them finishes first.
  auto slot = std::make_shared<QuerySlot>();
  auto block = [weak = weak_from_this(), slot, prefixText, originText] {
    std::optional<Properties> properties;
    Error error;
    // When the controller is gone, the slot is still filled below with no properties and no error,
    // so the caller wakes at once instead of waiting for the full time-out.
    if (auto self = weak.lock()) {
      auto running = self->measurementOnItsQueue();
      if (!running || !running->isEnabled()) {
        log(3, 11005, "Cannot query for conditional user properties. Analytics is disabled");
      } else if (auto database = self->databaseOnItsQueue(&error)) {
        properties = database->conditionalUserPropertiesWithPrefix(prefixText, originText, &error);
      }
    }
    slot->fulfil(std::move(properties), std::move(error));
  };
  if (controller->scheduler().workerQueue().isCurrent()) {
    // Waiting here would wait for this very block.
    assert(!"conditionalUserPropertiesWithNamePrefix called on the worker queue");
    // Where assertions are compiled out the block runs right here, so done is already true when
    // the wait below is reached and the caller is not stuck.
    block();
  } else {
    controller->scheduler().scheduleOnWorkerQueueBlockID(kQueryBlockID, block);
  }
  // Lets go of the measurement before waiting, so a blocked caller does not prolong its life.
  controller.reset();

  std::unique_lock lock(slot->mutex);
  // The predicate covers spurious wake-ups and an answer that arrived before the wait began. After
  // a time-out the block may still run and fill the slot, but nobody reads it then.
  if (!slot->answered.wait_for(lock, environment_.queryTimeout, [&] { return slot->done; })) {
    return std::nullopt;
  }
  // An error code marks a database failure. When analytics was disabled the code is still 0 and
  // the block has already logged the reason, so nothing is logged twice.
  if (!slot->properties && slot->error.code != 0) {
    log(2, 11006, "Cannot query for conditional user properties. Name prefix, origin, error",
        {LogContext(prefixText), LogContext(originText), LogContext(slot->error)});
  }
  return slot->properties;
}

Properties APMConditionalUserPropertyController::conditionalUserPropertiesWithNamePrefix(
    std::string_view prefix, std::string_view origin) {
  // Wrapping the text in RawValue selects the overload above. Its failures turn into an empty list
  // here, so callers that must tell a failure from no matches need the other form.
  return conditionalUserPropertiesWithNamePrefix(RawValue(std::string(prefix)),
                                                 RawValue(std::string(origin)))
      .value_or(Properties{});
}

// --- Worker queue: set and remove ---

void APMConditionalUserPropertyController::setConditionalUserPropertyOnWorkerQueue(
    const std::optional<Property>& request) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("setConditionalUserPropertyOnWorkerQueue:");
  auto controller = measurementOnItsQueue();
  if (!controller || !controller->isEnabled()) {
    log(3, 11007, "Cannot set conditional user property. Analytics is disabled");
    return;
  }
  if (!request) {
    log(2, 11008, "Cannot set nil conditional user property on worker queue");
    return;
  }
  // A working copy: the transaction below merges stored fields into it and then saves it, while
  // the request stays as it came.
  Property property = *request;
  Error openError;
  auto database = databaseOnItsQueue(&openError);
  if (!database) {
    log(1, 11009, "Cannot query conditional user property. Name, origin, error",
        {nameContext(property.name), LogContext(property.origin), LogContext(openError)});
    return;
  }

  // Declared outside the transaction so that the event outlives it and is written only after a
  // commit. A rolled-back change thus produces no event.
  std::optional<APMEvent> triggered;
  const bool committed = database->performTransaction([&] {
    Error readError;
    auto stored = database->conditionalUserPropertyWithName(property.name, &readError);
    // Nothing found without an error code means the property is new. With a code the read failed,
    // and going on could overwrite a row that exists.
    if (!stored && readError.code != 0) {
      log(1, 11009, "Cannot query conditional user property. Name, origin, error",
          {nameContext(property.name), LogContext(property.origin), LogContext(readError)});
      return false;
    }
    bool justTriggered = false;
    // A different origin is logged but not refused. If the stored property is active its origin is
    // kept below; if it is still waiting, the new origin takes its place.
    if (stored && stored->origin != property.origin) {
      log(5, 11010,
          "Updating a conditional user property with different origin. Name, origin, saved origin",
          {nameContext(property.name), LogContext(property.origin), LogContext(stored->origin)});
    }
    if (stored && stored->active) {
      // An active property keeps what made and dated it; the new request
      // brings the value, the time to live and the later events. Its user
      // property takes the new value, dated when it was triggered.
      property.origin = stored->origin;
      property.creationTimestamp = stored->creationTimestamp;
      property.triggerEventName = stored->triggerEventName;
      property.triggeredEvent = stored->triggeredEvent;
      property.triggerTimeout = stored->triggerTimeout;
      property.active = true;
      property.triggeredTimestamp = stored->triggeredTimestamp;
    } else if (hasEmptyTrigger(property)) {
      // Without a trigger the property is active at once and dated by its creation. Created at
      // 1000, it gets a trigger time of 1000, and so do its user property and its triggered event,
      // however late this block runs.
      property.active = true;
      property.triggeredTimestamp = property.creationTimestamp;
      // Set only on this path, so a later update of an active property changes the value without
      // producing the triggered event again.
      justTriggered = true;
    }
    if (property.active) {
      Error writeError;
      // A failed write is logged but does not end the transaction; the conditional property is
      // still stored below.
      if (writeUserAttribute(*database, property, property.triggeredTimestamp, &writeError)) {
        log(7, 11012, "User property updated. Name, origin",
            {nameContext(property.name), LogContext(property.origin)});
      } else {
        log(1, 11011, "Cannot update user property from conditional user property. Name, origin, error",
            {nameContext(property.name), LogContext(property.origin), LogContext(writeError)});
      }
      if (justTriggered && property.triggeredEvent) {
        triggered = producedEvent(property.origin, *property.triggeredEvent, property.triggeredTimestamp);
      }
    }
    Error storeError;
    if (!database->updateConditionalUserProperty(property, &storeError)) {
      // Committing would leave a user property that never expires.
      log(1, 11014, "Cannot insert user property from conditional user property. Name, origin, error",
          {nameContext(property.name), LogContext(property.origin), LogContext(storeError)});
      return false;
    }
    log(7, 11013, "Conditional user property added. Name, origin",
        {nameContext(property.name), LogContext(property.origin)});
    return true;
  });
  // Runs after the transaction has ended, so the event is not written in the midst of the
  // property's own changes.
  if (committed && triggered) controller->writeEventOnWorkerQueue(*triggered);
}

// Deletes the named property and, if it was active, the user property it had set, in one
// transaction, then writes the request's clear event. The request's origin appears only in log
// lines; the row is found by name alone.
void APMConditionalUserPropertyController::removeConditionalUserPropertyOnWorkerQueue(
    const std::optional<Property>& request) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("removeConditionalUserPropertyOnWorkerQueue:");
  auto controller = measurementOnItsQueue();
  if (!controller || !controller->isEnabled()) {
    log(3, 11015, "Cannot remove conditional user property. Analytics is disabled");
    return;
  }
  if (!request) {
    log(0, 11016, "Cannot remove nil conditional user property on worker queue");
    return;
  }
  const LogContext name = nameContext(request->name);
  Error openError;
  auto database = databaseOnItsQueue(&openError);
  if (!database) {
    log(1, 11017, "Cannot query conditional user property to remove. Name, origin, error",
        {name, LogContext(request->origin), LogContext(openError)});
    return;
  }

  std::optional<APMEvent> clear;
  const bool committed = database->performTransaction([&] {
    Error readError;
    auto stored = database->conditionalUserPropertyWithName(request->name, &readError);
    // The same test as when setting: an error code means the lookup failed and the transaction is
    // given up, while no code means there is no such property.
    if (!stored && readError.code != 0) {
      log(1, 11017, "Cannot query conditional user property to remove. Name, origin, error",
          {name, LogContext(request->origin), LogContext(readError)});
      return false;
    }
    if (!stored) {
      log(4, 11018, "Cannot remove nonexistent conditional user property. Name, origin",
          {name, LogContext(request->origin)});
      // A missing property is not a failure: the transaction ends normally with nothing changed,
      // and as clear was never filled, no event follows.
      return true;
    }
    Error deleteError;
    if (!database->deleteConditionalUserPropertyWithName(stored->name, &deleteError)) {
      log(1, 11019, "Cannot delete conditional user property. Name, origin, error",
          {name, LogContext(stored->origin), LogContext(deleteError)});
      return false;
    }
    // Only an active property has written its user property. Deleting it for an inactive one could
    // remove a value of the same name that was set some other way.
    if (stored->active && !database->deleteUserAttributeWithName(stored->name, &deleteError)) {
      log(1, 11020,
          "Cannot remove conditional user property. Failed to delete the user property. Name, "
          "origin, error",
          {name, LogContext(stored->origin), LogContext(deleteError)});
      return false;
    }
    // The event comes from the request, so the expired event saved with the property is not
    // produced on an explicit removal. Its origin is the stored one and its time is read from the
    // database's clock.
    if (request->expiredEvent) {
      clear = producedEvent(stored->origin, *request->expiredEvent, database->clock().now());
    }
    return true;
  });
  if (committed && clear) controller->writeEventOnWorkerQueue(*clear);
}

// --- Worker queue: the event road ---

std::optional<std::vector<APMEvent>> APMConditionalUserPropertyController::processEventOnWorkerQueue(
    const std::optional<APMEvent>& event) {
  if (!event) {
    log(2, 10000, "Cannot process nil event for conditional user property");
    return std::nullopt;
  }
  return processEventOnWorkerQueue(*event);
}

// Handles one incoming event and returns the events it triggered, which the caller has to write.
// Nullopt means that no database was available or the transaction failed, while an empty list
// means success with nothing triggered.
std::optional<std::vector<APMEvent>> APMConditionalUserPropertyController::processEventOnWorkerQueue(
    const APMEvent& event) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("processEventOnWorkerQueue:");
  auto controller = measurementOnItsQueue();
  auto database = controller ? controller->database() : nullptr;
  if (!database) return std::nullopt;
  std::vector<APMEvent> before;
  std::optional<std::vector<APMEvent>> triggered;
  const bool committed = database->performTransaction([&] {
    // Time-outs and expiries go first, so an event cannot activate a property whose waiting time
    // is already over. All three steps share one transaction, and a failure in any of them undoes
    // the others.
    if (!removeTimedOutCUPWithTimedOutEvents(before)) return false;
    if (!removeExpiredCUPWithExpiredEvents(before)) return false;
    triggered = updateConditionalUserPropertiesWithEventNameOnWorkerQueue(event.name());
    return triggered.has_value();
  });
  // Events already gathered in before are dropped here, because the removals they report were not
  // committed.
  if (!committed) return std::nullopt;
  // These are the properties' own events: they pass this controller no
  // more.
  writeFilteredEvents(*controller, before);
  return triggered;
}

// Runs inside the caller's transaction, where returning false rolls back every removal of this
// event. Only the property's own row is deleted, with no user property as in the expiry step
// below.
bool APMConditionalUserPropertyController::removeTimedOutCUPWithTimedOutEvents(
    std::vector<APMEvent>& timedOutEvents) {
  Error error;
  auto database = databaseOnItsQueue(&error);
  auto rows = database ? database->timedOutConditionalUserPropertiesWithError(&error) : std::nullopt;
  // Covers both a missing database and a failed query; error then holds the reason of whichever
  // came up.
  if (!rows) {
    log(1, 10001, "Cannot fetch timed out conditional user properties. Error", {LogContext(error)});
    return false;
  }
  for (const Property& row : *rows) {
    log(7, 10002, "Conditional user property has timed out. Name", {nameContext(row.name)});
    if (!database->deleteConditionalUserPropertyWithName(row.name, &error)) {
      log(1, 10003, "Cannot delete timed out condition user property. Name, error",
          {nameContext(row.name), LogContext(error)});
      return false;
    }
    if (row.timedOutEvent) {
      // An event that cannot be made is left out, but its property stays removed: a refused event
      // name must not keep a timed-out row alive.
      if (auto event = producedEvent(row.origin, *row.timedOutEvent, database->clock().now())) {
        timedOutEvents.push_back(std::move(*event));
      }
    }
  }
  return true;
}

// Works like the time-out step, but an expired property has a user property to take away as well,
// so two deletions must succeed for each row.
bool APMConditionalUserPropertyController::removeExpiredCUPWithExpiredEvents(
    std::vector<APMEvent>& expiredEvents) {
  Error error;
  auto database = databaseOnItsQueue(&error);
  auto rows = database ? database->expiredConditionalUserPropertiesWithError(&error) : std::nullopt;
  if (!rows) {
    log(1, 10004, "Cannot fetch expired conditional user properties. Error", {LogContext(error)});
    return false;
  }
  for (const Property& row : *rows) {
    log(7, 10005, "Conditional user property has expired. Name, expired event",
        {nameContext(row.name),
         row.expiredEvent ? LogContext(eventNameForLog(row.expiredEvent->name())) : LogContext()});
    // If this or the next deletion fails, the caller's rollback restores both, so a user property
    // is not left without the row that would expire it.
    if (!database->deleteUserAttributeWithName(row.name, &error)) {
      log(1, 10006,
          "Cannot remove conditional user property. Failed to delete the user property. Name, "
          "origin, error",
          {nameContext(row.name), LogContext(row.origin), LogContext(error)});
      return false;
    }
    if (!database->deleteConditionalUserPropertyWithName(row.name, &error)) {
      log(1, 10007, "Cannot delete expired condition user property. Name, error",
          {nameContext(row.name), LogContext(error)});
      return false;
    }
    if (row.expiredEvent) {
      if (auto event = producedEvent(row.origin, *row.expiredEvent, database->clock().now())) {
        expiredEvents.push_back(std::move(*event));
      }
    }
  }
  return true;
}

std::optional<std::vector<APMEvent>>
APMConditionalUserPropertyController::updateConditionalUserPropertiesWithEventNameOnWorkerQueue(
    std::string_view eventName) {
  Error error;
  auto database = databaseOnItsQueue(&error);
  // Looks up the properties waiting for one event name and logs a failure itself, so both calls
  // below need only pass the nullopt on. With no database, error already carries the reason.
  auto fetch = [&](std::string_view name) -> std::optional<Properties> {
    auto rows = database ? database->triggeredConditionalUserPropertiesWithEventName(name, &error)
                         : std::nullopt;
    if (!rows) {
      log(1, 10008, "Cannot fetch triggering conditional user properties. Event name, error",
          {LogContext(eventNameForLog(name)), LogContext(error)});
    }
    return rows;
  };
  auto rows = fetch(eventName);
  if (!rows) return std::nullopt;
  // The second lookup happens only when the logged name matched nothing. If even one property
  // waits for that very name, those waiting for the mapped name are not looked up.
  if (rows->empty()) {
    // An app may log a reserved name ("ad_impression") that properties know
    // by its internal one.
    const NameMap& reserved = sharedAllowedReservedEventNameMap();
    if (auto mapped = reserved.find(eventName); mapped != reserved.end()) {
      rows = fetch(mapped->second);
      if (!rows) return std::nullopt;
    }
  }
  std::vector<APMEvent> triggered;
  for (Property& row : *rows) {
    // Read once per row and used for the user property, the triggered event and the trigger time,
    // so the three agree exactly.
    const double now = database->clock().now();
    // Kept apart from error, because a failed user property write is only logged and the row is
    // activated all the same. A failure to save the row, further down, ends the whole step.
    Error writeError;
    if (writeUserAttribute(*database, row, now, &writeError)) {
      log(7, 10010, "User property updated. Name, origin, value",
          {nameContext(row.name), LogContext(row.origin),
           row.value ? LogContext(row.value->description()) : LogContext()});
    } else {
      log(1, 10009, "Cannot update user property from conditional user property. Name, origin, error",
          {nameContext(row.name), LogContext(row.origin), LogContext(writeError)});
    }
    if (row.triggeredEvent) {
      // The event is only collected here, since the transaction is still open;
      // processEventOnWorkerQueue hands the list to its caller after the commit.
      if (auto event = producedEvent(row.origin, *row.triggeredEvent, now)) {
        triggered.push_back(std::move(*event));
      }
    }
    row.active = true;
    row.triggeredTimestamp = now;
    // Saves the activation. On failure the nullopt makes processEventOnWorkerQueue roll back,
    // which also undoes the user properties written for earlier rows and the removals made before
    // this step.
    if (!database->updateConditionalUserProperty(row, &error)) {
      log(1, 10011, "Cannot update conditional user property. Name, origin, error",
          {nameContext(row.name), LogContext(row.origin), LogContext(error)});
      return std::nullopt;
    }
  }
  return triggered;
}

// --- The configuration layer ---

ConditionalUserPropertyConfigurationServices::ConditionalUserPropertyConfigurationServices(
    std::shared_ptr<ConfigurationServices> base,
    std::shared_ptr<APMConditionalUserPropertyController> controller)
    : ForwardingConfigurationServices(std::move(base)),
      controller_(controller ? std::move(controller)
                             : APMConditionalUserPropertyController::sharedInstance()) {}

}  // namespace measurement
