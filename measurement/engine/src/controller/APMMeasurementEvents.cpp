// The road of one event inside the controller, from the front controller's
// hand-over to the storage transaction, and the default event parameters.

#include "measurement/engine/APMMeasurement.h"

#include "measurement/foundation/APMDataTypeValidator.h"
#include "measurement/foundation/APMEventUtil.h"
#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMLogDisplay.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMParameterSanitizer.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/APMSqliteStore.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/foundation/Clock.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>
#include <vector>

namespace measurement {

namespace {

constexpr std::string_view kSessionStartRolloutEvent = "_ssr";
constexpr std::string_view kFeatureRolloutsParameter = "_ffr";
constexpr std::string_view kExtendSessionParameter = "extend_session";
constexpr std::string_view kSafelistedParameter = "da_safelisted";
constexpr std::int64_t kNoSubscriptionID = -1;
constexpr std::int64_t kEventIsBlockedError = 11;
constexpr std::int64_t kDefaultParametersLimitError = 26;
constexpr std::int64_t kDefaultParameterArrayError = 27;
// Seconds between the tries of events that wait for a lock held elsewhere.
constexpr double kFirstHeldEventsBackoff = 1;
// With the doubling in armHeldEventsTry the waits run 1, 2, 4, 8, 16, 30, 30 and so on, since 32
// is cut to this limit.
constexpr double kLongestHeldEventsBackoff = 30;

std::shared_ptr<APMMonitor> log() {
  return currentMonitor();
}

// Returns null when the event has no such parameter. The pointer refers into the event's own
// parameters, so use it before the event is changed, replaced or destroyed.
const APMValue* parameter(const APMEvent& event, std::string_view name) {
  const auto& parameters = event.parameters();
  auto found = parameters.find(name);
  return found == parameters.end() ? nullptr : &found->second;
}

std::string rawParametersDescription(const RawParameters& parameters) {
  std::string text = "{";
  for (const auto& [name, value] : parameters) {
    // A size above 1 means that something follows the opening brace, so the separator is left out
    // before the first pair and an empty map gives "{}".
    if (text.size() > 1) text += ", ";
    text += name + " = " + value.description();
  }
  return text + "}";
}

// Events of the advertising component and its exposure events never reach
// listeners or the interceptor.
bool isAdExposureEvent(std::string_view origin, std::string_view name) {
  return origin == "am" || name == "_xa" || name == "_xu";
}

RawParameters rawParametersOf(const APMParameters& parameters) {
  RawParameters raw;
  for (const auto& [name, value] : parameters) raw.emplace(name, RawValue(value));
  return raw;
}

// The null object is recognised by its class name, compared with that of a null object made once
// on the first call, so two separately made null objects match.
bool isNullObject(const RawValue& value) {
  static const RawValue null = RawValue::nullObject();
  return value.object() && null.object() && value.object()->className == null.object()->className;
}

}  // namespace

// --- Entries ---

void APMMeasurement::logEventWithOrigin(std::string origin, bool isPublicEvent, std::string name,
                                        RawParameters parameters, double timestamp, bool enabled,
                                        bool ignoreEnabled, bool ignoreInterceptor,
                                        LogEventInterceptor interceptor,
                                        RawParameters addedScreenParameters,
                                        EventIntakeTicket ticket) {
  // Logging does not give each event its own block. Events logged in quick succession gather in
  // one open run, which a single worker-queue block takes later, so that they can share a
  // transaction. Whether the event joins the open run or starts a new one, it is packed first,
  // outside the lock.
  QueuedEvent event{std::move(origin),     isPublicEvent,         std::move(name),
                    std::move(parameters), timestamp,             enabled,
                    ignoreEnabled,         ignoreInterceptor,     std::move(interceptor),
                    std::move(addedScreenParameters), std::move(ticket), std::nullopt};
  // Guards openEventRun_ and the runs' event lists between the logging callers and the block that
  // empties a run. It is held until the new run has its block number and is the open one, so the
  // block cannot take the events before that.
  std::lock_guard lock(eventRunMutex_);
  // An event may join only while the run's block is the last one waiting. With another block
  // queued behind it, joining would move the event ahead of work that was scheduled before it,
  // such as a change of the default event parameters.
  if (openEventRun_ && openEventRun_->events.size() < kMaxEventsPerRun &&
      scheduler_->workerQueue().isLastWaiting(openEventRun_->blockNumber)) {
    openEventRun_->events.push_back(std::move(event));
    return;
  }
  auto run = std::make_shared<QueuedEventRun>();
  run->events.push_back(std::move(event));
  std::weak_ptr<APMMeasurement> weak = weak_from_this();
  // The block shares ownership of the run, since openEventRun_ may point to a newer one by the
  // time it runs. The controller is held weakly: if it is gone, the run's events go with the
  // block.
  run->blockNumber = scheduler_->scheduleOnWorkerQueueBlockID("APMMeasurement:2414", [weak, run] {
    auto controller = weak.lock();
    if (!controller) return;
    std::vector<QueuedEvent> events;
    {
      // The list is swapped out under the lock and handled after it is released, so callers that
      // log meanwhile do not wait for the storage.
      std::lock_guard taking(controller->eventRunMutex_);
      events.swap(run->events);
    }
    controller->logQueuedEventsOnWorkerQueue(std::move(events));
  });
  openEventRun_ = std::move(run);
}

// Moves the parameters out of the queued event, so an event can take this way once. One that may
// still have to wait for a lock must be put back before it comes here.
void APMMeasurement::logQueuedEventOnWorkerQueue(QueuedEvent& event) {
  logEventOnWorkerQueueWithOrigin(event.origin, event.isPublicEvent, event.name, std::move(event.parameters),
                                  event.timestamp, event.enabled, event.ignoreEnabled, event.ignoreInterceptor,
                                  event.interceptor, event.addedScreenParameters);
}

// Takes the events in order and cuts them into stretches that can share a transaction. An empty
// vector is a valid call: retryWorkWaitingForLock makes it to bring in just the events that are
// waiting.
void APMMeasurement::logQueuedEventsOnWorkerQueue(std::vector<QueuedEvent> events) {
  if (lockWait_.start) {
    // They wait for the start, whose tries bring them in.
    lockWait_.events.insert(lockWait_.events.end(), std::make_move_iterator(events.begin()),
                            std::make_move_iterator(events.end()));
    lockWait_.publish();
    return;
  }
  // Events that wait for a lock held elsewhere were logged before these.
  if (!lockWait_.events.empty()) {
    // The waiting events are moved to the front and their list is emptied at once, because a lock
    // that is still held puts them back through holdEvents, which appends.
    events.insert(events.begin(), std::make_move_iterator(lockWait_.events.begin()),
                  std::make_move_iterator(lockWait_.events.end()));
    lockWait_.events.clear();
  }
  // Each event is handled as if it had a block of its own: what one throws
  // stops none of the others and is handed on at the end.
  std::exception_ptr failure;
  auto logOne = [&](QueuedEvent& event) {
    try {
      logQueuedEventOnWorkerQueue(event);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  // An interceptor is the application's code, run on this queue: it may do
  // anything, reset the database included, so it never runs inside a shared
  // transaction. A write that waited for a lock is made on its own, as it
  // would have been.
  auto intercepted = [](const QueuedEvent& event) {
    return static_cast<bool>(event.interceptor) || event.heldWrite.has_value();
  };
  for (auto first = events.begin(); first != events.end();) {
    if (first->heldWrite) {
      if (const auto locked = writeHeldWrite(*first->heldWrite)) {
        // It and what came after it wait on, in order.
        keepOrGiveUp(events, first, *locked);
        // Leaving the loop is required, not just sensible: keepOrGiveUp has erased everything from
        // this position on, so the iterator is no longer valid.
        break;
      }
      ++first;
      continue;
    }
    auto last = std::find_if(first, events.end(), intercepted);
    // An intercepted event at the front makes find_if return that same position. The step forward
    // turns it into a stretch of one; without it the loop would stand still.
    if (last == first) ++last;
    // Holds the database for the whole stretch, so it outlives the transaction even if handling an
    // event replaces the member.
    const std::shared_ptr<APMDatabase> database = database_;
    auto next = first;
    if (!intercepted(*first) && database) {
      // A commit costs more than everything else an event writes, so the
      // run shares one; each event still has a savepoint of its own, and
      // one that fails loses nothing of the others. The schedule reads what
      // is stored: it waits for the commit and is read once for the run.
      EventRun run;
      deferScheduleUpdates_ = true;
      // The destructor resets both members also when the transaction throws. It runs at the end of
      // this block, before the schedule update further down, which therefore is not deferred
      // again.
      struct Resume {
        APMMeasurement& controller;
        ~Resume() {
          controller.deferScheduleUpdates_ = false;
          controller.currentRun_ = nullptr;
        }
      } resume{*this};
      Error error;
      const auto committed = tryTransaction(
          *database,
          [&] {
            currentRun_ = &run;
            // The position moves on before the event is handled, so an event that throws is not
            // handled twice. When the loop stops early, next marks the first event that the shared
            // transaction has not taken.
            while (next != last && !run.transactionGone) {
              logOne(*next++);
              // SQLite can roll a transaction back by itself on some errors, such as a full disk.
              // Checking after each event keeps the later ones from being written as if the shared
              // transaction still stood.
              if (!database->isInTransaction()) run.transactionGone = true;
            }
            currentRun_ = nullptr;
            return !run.transactionGone;
          },
          &error);
      currentRun_ = nullptr;
      // No value means that the transaction never began, so the block did not run and the events
      // from first on still have their parameters. That is what makes it possible to keep them
      // whole.
      if (!committed) {
        // Not handled yet, so nothing of them is lost.
        keepOrGiveUp(events, first, error.sqliteCode.value_or(0));
        break;
      }
      // Without a commit, what the run's events had written is gone, so those noted as released
      // are stored once more, now one by one, before any listener is told.
      if (!*committed) storeReleasedEventsAgain(run);
      for (auto& notice : run.notices) {
        // A notice that belongs to a released event goes out only if that event is stored in the
        // end. Notices without such a link are passed on as they are.
        if (notice.released && !run.released[*notice.released].stored) continue;
        analytics_.notifyEventListeners(notice.event);
      }
    }
    // What no shared transaction took (none could begin, or the library
    // ended it) meets the database event by event.
    for (; next != last; ++next) logOne(*next);
    if (std::exchange(scheduleUpdateDeferred_, false)) updateSchedule();
    first = last;
  }
  lockWait_.publish();
  if (failure) std::rethrow_exception(failure);
}

// Has three results: true for committed, false for a transaction that failed, and no value when it
// could not begin because the lock is held elsewhere. Only the last one means that the block has
// not run, so only then may the caller try the same work again later.
std::optional<bool> APMMeasurement::tryTransaction(APMDatabase& database, const std::function<bool()>& block,
                                                   Error* error) {
  bool began = false;
  Error transactionError;
  const bool committed = tryingLock(database, [&] {
    return database.performTransaction(
        [&] {
          began = true;
          // The attempt to begin is the part that may give up on a lock. Once the transaction is
          // open, its steps wait for locks, because the block cannot simply be run a second time.
          database.setWaitsForLocks(true);
          return block();
        },
        &transactionError);
  });
  if (error) *error = transactionError;
  // Both conditions are needed. A lock error that comes after the block has started is an ordinary
  // failure, since events may already have given up their parameters.
  if (!began && APMSqliteStore::isLockedElsewhere(transactionError.sqliteCode.value_or(0))) return std::nullopt;
  if (began) lockWasFree();
  return committed;
}

// Takes everything from first to the end out of the vector, whichever way it goes. While finishing
// is set no later try is counted on, so the events are noted as lost; otherwise they wait.
void APMMeasurement::keepOrGiveUp(std::vector<QueuedEvent>& events, std::vector<QueuedEvent>::iterator first,
                                  int lockCode) {
  if (lockWait_.finishing) {
    giveUpEvents(events, first, lockCode);
  } else {
    holdEvents(events, first);
  }
  lockWait_.publish();
}

// Wraps a single write in a queued event, so that it follows the same path and the same order as
// events that wait.
void APMMeasurement::keepOrGiveUp(HeldWrite write, int lockCode) {
  std::vector<QueuedEvent> held(1);
  held.front().heldWrite = std::move(write);
  keepOrGiveUp(held, held.begin(), lockCode);
}

void APMMeasurement::holdEvents(std::vector<QueuedEvent>& events, std::vector<QueuedEvent>::iterator first) {
  lockWait_.events.insert(lockWait_.events.end(), std::make_move_iterator(first),
                          std::make_move_iterator(events.end()));
  events.erase(first, events.end());
  // A back-off of zero means that no wait is under way, so the message is logged at the start of a
  // wait and not again after each failed try.
  if (lockWait_.backoff == 0) {
    log()->logWithLevel(4, 23080, "Database locked by another process. Events wait to be stored. Events waiting",
                        static_cast<std::int64_t>(lockWait_.events.size()));
  }
  armHeldEventsTry();
}

// Doubles the back-off and replaces the pending timer, so at most one try is armed. The counter
// lets retryWorkWaitingForLock see whether one of its steps has already armed the next try.
void APMMeasurement::armHeldEventsTry() {
  ++lockWait_.armings;
  lockWait_.backoff =
      lockWait_.backoff > 0 ? std::min(lockWait_.backoff * 2, kLongestHeldEventsBackoff) : kFirstHeldEventsBackoff;
  lockWait_.retry.cancel();
  std::weak_ptr<APMMeasurement> weak = weak_from_this();
  lockWait_.retry = scheduler_->workerQueue().asyncAfter(lockWait_.backoff, [weak] {
    auto controller = weak.lock();
    if (!controller) return;
    // The timer only schedules a block through the scheduler, and the retry runs in that block.
    // The controller is looked up again there, as it may be gone by then.
    controller->scheduler_->scheduleOnWorkerQueueBlockID("APMMeasurement:2419", [weak] {
      if (auto controller = weak.lock()) controller->retryWorkWaitingForLock();
    });
  });
}

// Goes through the waiting work in a fixed order: the start first, then the events, then the
// bundles already delivered, then the upload claims. Nothing else is tried while the start still
// waits.
void APMMeasurement::retryWorkWaitingForLock() {
  const std::uint64_t armed = lockWait_.armings;
  // The flag is cleared before the start is tried, so that finding it set afterwards means this
  // very try met the lock again.
  if (std::exchange(lockWait_.start, false)) setEnabledOnWorkerQueue(true);
  // A start still waiting has armed the next try; the rest waits for it.
  if (!lockWait_.start) {
    if (!lockWait_.events.empty()) logQueuedEventsOnWorkerQueue({});
    // Uploading is considered only once the delivered bundles are removed.
    if (!lockWait_.deliveredBundleIDs.empty() && removeDeliveredBundles()) uploadDataOrRegisterAlarm();
    if (!lockWait_.claimedBundleIDs.empty()) releaseUploadClaims({});
  }
  // One failed try, one longer back-off.
  if ((!lockWait_.deliveredBundleIDs.empty() || !lockWait_.claimedBundleIDs.empty()) &&
      lockWait_.armings == armed) {
    armHeldEventsTry();
  }
  lockWait_.publish();
}

// Ends the back-off once a transaction could begin and nothing waits any more. While something
// still waits the timer must stay, since it is what brings the rest in.
void APMMeasurement::lockWasFree() {
  if (lockWait_.backoff == 0 || lockWait_.any()) return;
  lockWait_.backoff = 0;
  lockWait_.retry.cancel();
}

// Copies the answer of any() into a flag behind the mutex, for threads that may not touch the
// waiting lists. The lists themselves are not guarded, so this is called on the worker queue after
// each change to them. Waiting threads are woken only when the answer changes.
void APMMeasurement::LockWait::publish() {
  const bool waits = any();
  std::lock_guard lock(mutex_);
  if (published_ == waits) return;
  published_ = waits;
  changed_.notify_all();
}

bool APMMeasurement::LockWait::waits() const {
  std::lock_guard lock(mutex_);
  return published_;
}

// Returns true at once if nothing waits, and false if the time runs out first. It must not be
// called on the worker queue: the tries that end the wait run there, so the call would block them
// until the time is over.
bool APMMeasurement::LockWait::waitUntilNothingWaits(std::chrono::milliseconds time) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, time, [this] { return !published_; });
}

bool APMMeasurement::waitsForLock() const { return lockWait_.waits(); }

bool APMMeasurement::waitUntilNothingWaitsForLock(std::chrono::milliseconds time) const {
  return lockWait_.waitUntilNothingWaits(time);
}

// Notes each event from first on as not stored, in the form that fits it, and removes it from the
// vector. A held decision is recorded through its lostAs event, because the events it would have
// written are not known before it runs.
void APMMeasurement::giveUpEvents(std::vector<QueuedEvent>& events, std::vector<QueuedEvent>::iterator first,
                                  int failureCode) {
  for (auto given = first; given != events.end(); ++given) {
    if (given->heldWrite) {
      if (auto* change = std::get_if<UserPropertyChange>(&*given->heldWrite)) {
        noteUserPropertyNotStored(*change, failureCode);
      } else if (auto* decision = std::get_if<Decision>(&*given->heldWrite)) {
        noteEventNotStored(decision->lostAs, failureCode);
      } else {
        noteEventNotStored(std::get<APMEvent>(*given->heldWrite), failureCode);
      }
    } else if (auto event = APMEvent::initWithOrigin(given->origin, given->isPublicEvent, given->name,
                                                     given->timestamp, 0, given->parameters)) {
      noteEventNotStored(*event, failureCode);
    }
  }
  events.erase(first, events.end());
}

void APMMeasurement::holdWrite(HeldWrite write) {
  QueuedEvent held{};
  held.heldWrite = std::move(write);
  // The write goes behind all that is already waiting, including events that have not been handled
  // yet, so later tries keep the order.
  lockWait_.events.push_back(std::move(held));
  // While the start waits, its tries bring the writes in; a back-off under
  // way has a try armed.
  if (!lockWait_.start && lockWait_.backoff == 0) {
    log()->logWithLevel(4, 23080, "Database locked by another process. Events wait to be stored. Events waiting",
                        static_cast<std::int64_t>(lockWait_.events.size()));
    armHeldEventsTry();
  }
  lockWait_.publish();
}

void APMMeasurement::writeOrHold(HeldWrite write) {
  // Behind what waits for a lock held elsewhere, in order.
  if (lockWait_.writesJoin()) {
    holdWrite(std::move(write));
    return;
  }
  // The write can still be moved after the attempt: a returned code means that the transaction
  // never began, so the write was not touched.
  if (const auto locked = writeHeldWrite(write)) keepOrGiveUp(std::move(write), *locked);
}

// Returns a code only when the lock is still held and the write has to wait. No value means that
// the write is settled: stored, dropped, or failed and noted, and in none of these cases may the
// caller hold it again.
std::optional<int> APMMeasurement::writeHeldWrite(HeldWrite& write) {
  if (auto* change = std::get_if<UserPropertyChange>(&write)) {
    // Collection switched off meanwhile: dropped, as it would have been.
    if (!isEnabled()) {
      log()->logWithLevel(7, change->remove ? 23076 : 23081,
                          change->remove ? "Analytics is disabled. User property not removed"
                                         : "Analytics is disabled. User property not set");
      return std::nullopt;
    }
  }
  if (!database_) return std::nullopt;
  Error error;
  bool stored = false;
  // Discards a code left by earlier work, so that the one taken after the transaction belongs to
  // this write.
  database_->takeFailureCode();
  auto* event = std::get_if<APMEvent>(&write);
  auto* decision = std::get_if<Decision>(&write);
  // A decision's events are stored together or not at all, as the first
  // open's.
  EventRun run;
  run.allOrNothing = true;
  const auto committed = tryTransaction(
      *database_,
      [&] {
        if (event) {
          AfterCommit afterCommit;
          if (!storeEventInTransaction(*event, afterCommit)) return false;
          // The follow-up actions are handed to the database only after the storage step has
          // succeeded; a failed step returns before this and leaves none behind.
          for (auto& action : afterCommit) database_->runAfterCommit(std::move(action));
          stored = true;
          return true;
        }
        if (decision) {
          // A storage step inside the decision may fail without the decision noticing. Comparing
          // the count before and after turns one such failure into a rollback of everything the
          // decision wrote.
          const std::int64_t failedBefore = storageStepsFailed_;
          // With a current run set, tellListeners collects its notices in the run instead of
          // sending them, so they go out below only after the commit. The guard clears the pointer
          // also when the decision throws, as the run lives on this stack frame.
          currentRun_ = &run;
          struct Leave {
            EventRun*& current;
            ~Leave() { current = nullptr; }
          } leave{currentRun_};
          decision->decide();
          return !run.transactionGone && database_->isInTransaction() && storageStepsFailed_ == failedBefore;
        }
        applyUserPropertyChangeOnWorkerQueue(std::get<UserPropertyChange>(write));
        return true;
      },
      &error);
  if (!committed) return error.sqliteCode;
  if (event) {
    if (*committed && stored) {
      // Its listeners hear of it once it is stored.
      analytics_.notifyEventListeners(*event);
    } else {
      ++storageStepsFailed_;
      noteEventNotStored(*event, database_->takeFailureCode());
    }
  } else if (decision) {
    if (*committed) {
      for (auto& notice : run.notices) analytics_.notifyEventListeners(notice.event);
    } else {
      noteEventNotStored(decision->lostAs, database_->takeFailureCode());
    }
  } else if (!*committed) {
    noteUserPropertyNotStored(std::get<UserPropertyChange>(write), error.sqliteCode.value_or(0));
  }
  return std::nullopt;
}

// The closure may run now or after several tries, so it must own what it needs and not refer to
// the caller's locals. Inside an open transaction it runs directly and its writes share the fate
// of that transaction; lostAs is then not used.
void APMMeasurement::decideOnWorkerQueue(std::function<void()> decide, APMEvent lostAs) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("decideOnWorkerQueue");
  // A run of events, or the first open, holds the lock already.
  if (database_ && database_->isInTransaction()) {
    decide();
    return;
  }
  writeOrHold(Decision{std::move(decide), std::move(lostAs)});
}

void APMMeasurement::storeReleasedEventsAgain(EventRun& run) {
  for (auto& released : run.released) {
    // A copy: the storage step settles flags on the event it is given.
    APMEvent event = released.event;
    released.stored = storeEventOnWorkerQueue(event);
  }
}

// Builds the event and picks its way. An event logged while collection was off comes first, then
// the advertising events, then the interceptor; all others are handled here and told to the
// listeners.
void APMMeasurement::logEventOnWorkerQueueWithOrigin(
    std::string_view origin, bool isPublicEvent, std::string_view name, RawParameters parameters,
    double timestamp, bool enabled, bool ignoreEnabled, bool ignoreInterceptor,
    const LogEventInterceptor& interceptor, const RawParameters& addedScreenParameters) {
  APMScheduler::checkOnBackgroundThreadWithMethodName(
      "logEventOnWorkerQueueWithOrigin:isPublicEvent:name:parameters:timestamp:enabled:"
      "ignoreEnabled:ignoreInterceptor:interceptor:addedScreenParameters:");
  if (!ignoreInterceptor && name != kEventError) {
    parameters = parametersWithAddedDefaultEventParameters(parameters);
  }
  auto event = APMEvent::initWithOrigin(origin, isPublicEvent, name, timestamp, 0, parameters);
  if (!event) {
    log()->logWithLevel(1, 23219, "Attempted to log nil event. Origin, name, parameters", origin,
                        eventNameForLog(name), rawParametersDescription(parameters));
    return;
  }
  // The added screen parameters go onto the event itself, which the interceptor does not receive.
  // That is why they are merged a second time into the map handed to it.
  if (!addedScreenParameters.empty()) event->addScreenParameters(addedScreenParameters);
  // The flag was recorded when the event was logged and can differ from the present state.
  // handleEventOnWorkerQueue checks the present state itself and decides whether the event is
  // kept.
  if (!enabled && !ignoreEnabled) {
    logEventOnWorkerQueue(std::move(*event), false);
  } else if (isAdExposureEvent(origin, name)) {
    logEventOnWorkerQueue(std::move(*event), false);
  } else if (interceptor && isPublicEvent && !ignoreInterceptor) {
    RawParameters handed = std::move(parameters);
    // On a name clash the added screen parameter replaces the one the caller gave.
    for (const auto& [key, value] : addedScreenParameters) handed.insert_or_assign(key, value);
    // The interceptor receives the event in place of the storage: nothing is written on this
    // branch and no listener is told.
    interceptor(origin, name, handed, timestamp);
  } else {
    logEventOnWorkerQueue(std::move(*event), true);
  }
}

void APMMeasurement::logEventOnWorkerQueue(APMEvent event, bool notify) {
  if (!notify) {
    handleEventOnWorkerQueue(event);
    return;
  }
  // Handling may mark, edit or replace the event in place. The copy lets listeners see it as it
  // was logged, while handleInternalEventOnWorkerQueue passes no copy on purpose.
  APMEvent beforeHandling = event;
  handleEventAndTellListeners(event, std::move(beforeHandling));
}

void APMMeasurement::handleEventAndTellListeners(APMEvent& event, std::optional<APMEvent> notice) {
  StorageOutcome outcome;
  outcome.event = &event;
  // Handling one event can lead to another being handled inside it. Each level has its own
  // outcome, and the outer one is put back on leaving, also by exception, so that the member never
  // points to a finished frame.
  StorageOutcome* const outer = std::exchange(storageOutcome_, &outcome);
  struct Restore {
    StorageOutcome*& current;
    StorageOutcome* outer;
    ~Restore() { current = outer; }
  } restore{storageOutcome_, outer};
  handleEventOnWorkerQueue(event);
  tellListeners(notice ? std::move(*notice) : event, outcome);
}

void APMMeasurement::tellListeners(APMEvent event, const StorageOutcome& outcome) {
  // Listeners hear of events that were handled: not of one whose storage
  // failed, and not before what stored it is committed.
  if (outcome.lost) return;
  if (currentRun_) {
    // The notice keeps the link to its released record, which tells after a failed commit whether
    // the event was stored on the second attempt.
    currentRun_->notices.push_back({std::move(event), outcome.released});
    return;
  }
  analytics_.notifyEventListeners(event);
}

void APMMeasurement::logEvent(std::optional<APMEvent> event) {
  if (!event) {
    log()->logWithLevel(4, 23048, "Attempted to log nil event");
    return;
  }
  std::weak_ptr<APMMeasurement> weak = weak_from_this();
  scheduler_->scheduleOnWorkerQueueBlockID("APMMeasurement:2520",
                                           [weak, event = std::move(*event)]() mutable {
                                             if (auto controller = weak.lock()) {
                                               controller->handleEventOnWorkerQueue(event);
                                             }
                                           });
}

void APMMeasurement::handleInternalEventOnWorkerQueue(APMEvent& event) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("handleInternalEventOnWorkerQueue:");
  if (event.name() != kEventError) {
    if (auto defaults = parametersWithAddedDefaultEventParameters({}); !defaults.empty()) {
      event.applyParameters(defaults);
    }
  }
  // Listeners see the flags that handling set on the event.
  handleEventAndTellListeners(event, std::nullopt);
}

// --- The main road ---

void APMMeasurement::handleEventOnWorkerQueue(APMEvent& event) {
  // The order of the steps matters. The safelist comes first, so a dropped event touches no
  // session. Duplicates are dropped before anything is written, and the rollouts setting is
  // brought up to date before the exception and session start steps read it.
  APMScheduler::checkOnBackgroundThreadWithMethodName("handleEventOnWorkerQueue:");
  if (!isEnabled()) {
    log()->logWithLevel(7, 23049, "Analytics is disabled. Event not logged");
    return;
  }
  auto safelisted = eventAfterSafelistingEvent(event);
  if (!safelisted) return;
  event = std::move(*safelisted);
  processSessionFromEvent(event);
  if (!dedupeSubscriptionEvent(event) || shouldDropDuplicatedSessionStartWithRolloutEvent(event)) {
    return;
  }
  event = appExceptionEventWithZavizeziFeatureRollouts(event);
  writeSessionStartEventOnWorkerQueue(event);

  auto editing = remoteConfigInstanceOrDefault()->eventEditing();
  if (!editing) {
    writeEventOnWorkerQueue(event);
    updateSchedule();
    return;
  }
  Error error;
  if (!editing->handleEvent(event.editEvent(), &error)) {
    // The event is kept as it came; a failed program never loses data.
    writeEventOnWorkerQueue(event);
    log()->logWithLevel(1, 23223, "Event editing failed. Event name", eventNameForLog(event.name()));
    return;
  }
  // The edited event replaces the caller's, so whoever passed it in sees the edits. If the output
  // cannot be turned back into an event, the unedited one is written.
  if (editing->hasEdits()) {
    if (auto output = editing->outputEvent()) {
      if (auto edited = APMEvent::eventFromEditEvent(*output)) event = std::move(*edited);
    }
  }
  writeEventOnWorkerQueue(event);
  // Created events follow the event they came from and go straight to the write. They do not pass
  // through editing again, so a rule cannot keep creating events from its own output.
  if (editing->hasCreatedEvents()) {
    for (const APMEditEvent& created : editing->eventsToLog()) {
      if (auto made = APMEvent::eventFromEditEvent(created)) writeEventOnWorkerQueue(*made);
    }
  }
  updateSchedule();
}

// An empty list switches the filter off. Otherwise a listed event comes back as a copy with
// da_safelisted set to 1, and one that is not listed gives no value, which drops it.
std::optional<APMEvent> APMMeasurement::eventAfterSafelistingEvent(const APMEvent& event) {
  if (safelistedEvents_.empty()) return event;
  for (const std::string& name : safelistedEvents_) {
    if (name != event.name()) continue;
    RawParameters parameters = rawParametersOf(event.parameters());
    parameters.insert_or_assign(std::string(kSafelistedParameter),
                                RawValue(platform::plist::Value(std::int64_t{1})));
    return event.copyWithParameters(parameters);
  }
  log()->logWithLevel(3, 23174, "Event dropped. Reason: not in allowlist. Event name, origin",
                      eventNameForLog(event.name()), event.origin());
  return std::nullopt;
}

// Matters only while the app is not active. The parameter extend_session must be the integer 1; a
// 2 or the text "1" just logs the hint. The expiry is asked again afterwards, so a session that
// was just extended or started keeps its user properties.
void APMMeasurement::processSessionFromEvent(const APMEvent& event) {
  if (services_->reporters->screenViewReporter().isAppActive()) return;
  if (const APMValue* extend = parameter(event, kExtendSessionParameter)) {
    if (extend->isInt64() && extend->int64Value() == 1) {
      if (sessionReporter_ && !sessionReporter_->isSessionExpired()) {
        sessionReporter_->extendSession();
      } else {
        reportSessionStartOnWorkerQueueWithTimestamp(event.timestamp(), true);
      }
    } else {
      log()->logWithLevel(3, 23179,
                          "extend_session is a reserved parameter. To extend or start a session in "
                          "the background, set an event parameter {@'extend_session': @1}");
    }
  }
  if (!database_ || !sessionReporter_ || !sessionReporter_->isSessionExpired()) return;
  // The three session properties go together: the first failed deletion returns false, so the
  // session ID is not removed while the session number stays.
  database_->performTransaction([&] {
    const struct {
      std::string_view name;
      std::int64_t code;
      std::string_view message;
    } properties[] = {
        {"_sid", 23177, "Failed to remove session ID user property on session expiration. Error"},
        {"_sno", 23178,
         "Failed to remove session number user property on session expiration. Error"},
        {"_se", 23192,
         "Failed to remove session user engagement user property on session expiration. Error"},
    };
    for (const auto& property : properties) {
      Error error;
      if (!database_->deleteUserAttributeWithName(property.name, &error)) {
        log()->logWithLevel(2, property.code, property.message, error);
        return false;
      }
    }
    return true;
  });
}

void APMMeasurement::reportSessionStartOnWorkerQueueWithTimestamp(double timestamp,
                                                                   bool appInBackground) {
  services_->reporters->reportSessionStart(*this, timestamp, appInBackground);
}

// Returns true to let the event go on and false to have it dropped. Without an integer ID or a
// database there is nothing to compare, and the event goes on.
bool APMMeasurement::dedupeSubscriptionEvent(const APMEvent& event) {
  if (!isSubscriptionEvent(event)) return true;
  const APMValue* subscriptionID = parameter(event, kParamDeduplicationID);
  if (!subscriptionID || !subscriptionID->isInt64() || !database_) return true;
  // -1 is what the purchase reporter writes when the purchase has no
  // identifier: every such purchase would be a "duplicate" of the first.
  if (subscriptionID->int64Value() == kNoSubscriptionID) return true;
  const APMValue* product = parameter(event, "product_id");
  const std::string productID = product ? product->description() : std::string("(nil)");
  Error error;
  auto inserted =
      database_->insertIfNotDuplicateSubscriptionID(std::to_string(subscriptionID->int64Value()), &error);
  // If the ID could not be saved, it is unknown whether the purchase is a duplicate, so this alone
  // does not drop the event.
  if (!inserted) {
    log()->logWithLevel(2, 23181, "Failed to save subscription ID. Product ID, error", productID,
                        error);
  } else if (!*inserted) {
    log()->logWithLevel(4, 23182,
                        "Event dropped. Reason: Subscription purchase is a duplicate. Product ID",
                        productID);
    return false;
  }
  Error trimError;
  auto deleted = database_->deleteSubscriptionsOverLimit(&trimError);
  if (!deleted) {
    log()->logWithLevel(5, 23183, "Failed to delete older subscription records. Error", trimError);
    return false;
  }
  if (*deleted != 0) {
    log()->logWithLevel(5, 23184, "Deleted older subscription records beyond limit");
  }
  return true;
}

// Compares the event's rollouts with the stored ones and also updates the setting, so it must run
// once per event. With "a" stored, an event with "a" is dropped, one with "b" passes and stores
// "b", and one without rollouts passes and clears the setting. With nothing stored, a missing or
// empty value counts as the duplicate.
bool APMMeasurement::shouldDropDuplicatedSessionStartWithRolloutEvent(const APMEvent& event) {
  if (event.name() != kSessionStartRolloutEvent) return false;
  const auto stored = persistedConfig_.get(settings::zavizeziFeatureRollouts);
  const APMValue* rollouts = parameter(event, kFeatureRolloutsParameter);
  const std::string* text = rollouts ? rollouts->stringValue() : nullptr;
  const bool duplicate =
      stored ? (text && *text == *stored) : (!rollouts || (text && text->empty()));
  if (duplicate) {
    log()->logWithLevel(8, 23191, "Feature rollouts value is a duplicate, dropping event");
    return true;
  }
  if (text && !text->empty()) {
    persistedConfig_.set(settings::zavizeziFeatureRollouts, *text);
  } else {
    if (rollouts && !text) {
      log()->logWithLevel(2, 23190,
                          "Unable to process zavizezi feature rollouts, value is not a string.");
    }
    persistedConfig_.set(settings::zavizeziFeatureRollouts, std::nullopt);
  }
  return false;
}

APMEvent APMMeasurement::appExceptionEventWithZavizeziFeatureRollouts(const APMEvent& event) {
  if (event.name() != kEventAppException) return event;
  const auto stored = persistedConfig_.get(settings::zavizeziFeatureRollouts);
  if (!stored) return event;
  RawParameters parameters = rawParametersOf(event.parameters());
  parameters.insert_or_assign(std::string(kFeatureRolloutsParameter),
                              RawValue(platform::plist::Value(*stored)));
  // If the copy cannot be made, the exception event goes on without the rollouts rather than being
  // lost.
  return event.copyWithParameters(parameters).value_or(event);
}

// Writes the stored rollouts as an event of their own, ahead of the session start that the caller
// writes next. It carries the present time, not that of the session start.
void APMMeasurement::writeSessionStartEventOnWorkerQueue(const APMEvent& event) {
  if (event.name() != kEventSessionStart) return;
  const auto stored = persistedConfig_.get(settings::zavizeziFeatureRollouts);
  if (!stored) return;
  auto rollouts = APMEvent::initWithOrigin(
      "auto", false, kSessionStartRolloutEvent, environment_.clock->now(), 0,
      {{std::string(kFeatureRolloutsParameter), RawValue(platform::plist::Value(*stored))}});
  // Goes directly to the write. On the main road the event would be taken for a duplicate and
  // dropped, as it carries exactly the stored value.
  if (rollouts) writeEventOnWorkerQueue(*rollouts);
}

// --- The write ---

void APMMeasurement::writeEventOnWorkerQueue(APMEvent& event) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("writeEventOnWorkerQueue:");
  auto monitor = log();
  // Described only when it will be printed: every event passes here.
  if (monitor->isLoggableLevel(7)) {
    monitor->logWithLevel(7, 23051, "Logging event: origin, name, params", event.origin(),
                          eventNameForLog(event.name()), parametersDescription(event.parameters()));
  }
  // Conditional user properties can answer an event with further ones. Those are written after it,
  // so the trigger comes before its results, and a failure here does not keep the event itself
  // from being written.
  auto further =
      services_->configuration->conditionalUserProperties().processEventOnWorkerQueue(event);
  if (!further) {
    monitor->logWithLevel(4, 23050, "Unable to process conditional user property. Event name, origin",
                          eventNameForLog(event.name()), event.origin());
  }
  writeFilteredEventOnWorkerQueue(event);
  if (further) {
    for (APMEvent& next : *further) writeFilteredEventOnWorkerQueue(next);
  }
}

void APMMeasurement::writeFilteredEventOnWorkerQueue(APMEvent& event) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("writeFilteredEventOnWorkerQueue:");
  auto configuration = remoteConfigInstanceOrDefault();
  if (configuration->isEventBlocklisted(event.name())) {
    log()->logWithLevel(5, 23052, "Rejected event. Event name", eventNameForLog(event.name()));
    // The exception for the error event prevents a loop: if that event were itself blocklisted,
    // reporting it would produce another one to reject.
    if (!configuration->get(remoteSettings::blocklistInternal) &&
        !configuration->get(remoteSettings::blocklistPublic) && event.name() != kEventError) {
      logInternalErrorEventWithDetail(kEventIsBlockedError, RawValue(event.name()),
                                      kMaxErrorNameLength, RawValue());
    }
    return;
  }
  if (auto identity = this->identity()) identity->updateIdentifiers();
  // Must come before the storage step, so that the event is stored with the conversion flag.
  if (isPurchaseEventName(event.name())) event.setConversion(true);
  storeEventOnWorkerQueue(event);
}

// --- Default event parameters ---

void APMMeasurement::setDefaultEventParameters(std::optional<RawParameters> parameters) {
  std::weak_ptr<APMMeasurement> weak = weak_from_this();
  // As a block of its own on the worker queue, the change also closes the open run: events logged
  // after it cannot join a run scheduled ahead of it.
  scheduler_->scheduleOnWorkerQueueBlockID(
      "APMMeasurement:2528", [weak, parameters = std::move(parameters)] {
        if (auto controller = weak.lock()) {
          controller->handleSetDefaultEventParametersOnWorkerQueue(parameters, false);
        }
      });
}

// No map at all clears the defaults, while an empty map keeps them. Otherwise the new values are
// merged into the present ones, and a null object removes its name: with a = 1 and b = 2 present,
// passing b = null and c = 3 leaves a = 1 and c = 3.
void APMMeasurement::handleSetDefaultEventParametersOnWorkerQueue(
    const std::optional<RawParameters>& parameters, bool backfillEvents) {
  APMScheduler::checkOnBackgroundThreadWithMethodName(
      "handleSetDefaultEventParametersOnWorkerQueue:backfillEvents:");
  auto monitor = log();
  if (!isEnabled()) {
    monitor->logWithLevel(7, 23211, "Analytics is disabled. Default event parameters not updated");
    return;
  }
  platform::plist::Dictionary result;
  if (parameters) {
    parametersWithAddedDefaultEventParameters({});  // loads the stored ones
    result = defaultEventParameters_.value_or(platform::plist::Dictionary{});
  }
  // Keys are strings here, so no key can be refused as not being one.
  for (const auto& [name, value] : parameters.value_or(RawParameters{})) {
    // A nil value is skipped and leaves a present default alone, unlike a null object, which
    // erases it.
    if (value.isNil()) continue;
    const platform::plist::Value* plist = value.plist();
    const bool isNull = isNullObject(value);
    const bool isNumberOrString =
        plist && (plist->integer() || plist->real() || plist->boolean() || plist->string());
    if (!isNull && !isNumberOrString) {
      monitor->logWithLevel(4, 23213, "Invalid key in default event parameters. Parameter ignored.");
      if (plist && plist->array()) logInternalErrorEvent(kDefaultParameterArrayError);
      continue;
    }
    if (!APMDataTypeValidator::isValidPublicEventParameterName(name)) {
      monitor->logWithLevel(4, 23214, "Invalid default event parameter name. Name", name);
      continue;
    }
    if (isNull) {
      result.erase(name);
      continue;
    }
    // The converted value serves only for the check; what is kept is the property list value as
    // given. A value that fails the check is left out, and a default already present under that
    // name stays.
    auto converted = APMValue::valueFromObject(value);
    if (converted && APMDataTypeValidator::isValidPublicEventParameterValue(RawValue(*converted))) {
      result.insert_or_assign(name, *plist);
    }
  }
  const auto limit = static_cast<std::size_t>(
      remoteConfigInstanceOrDefault()->get(remoteSettings::maxPublicEventParams));
  // The limit applies to the merged result, so a default set earlier can be the one to go. With a
  // limit of 2 and the names a, b and c, it is c, no matter which call brought it.
  if (result.size() > limit) {
    // The names are all public: the last ones in name order go.
    while (result.size() > limit) result.erase(std::prev(result.end()));
    logInternalErrorEvent(kDefaultParametersLimitError);
    monitor->logWithLevel(
        4, 23215, "Too many default event parameters set. Discarding beyond event parameter limit");
  }
  if (!backfillEvents) {
    std::string description = "{";
    for (const auto& [name, value] : result) {
      if (description.size() > 1) description += ", ";
      description += name + " = " + RawValue(value).description();
    }
    monitor->logWithLevel(7, 23216, "Updating default event parameters. Parameters",
                          description + "}");
  }
  // The setting is written before the member takes the dictionary, because the move leaves result
  // without dependable contents.
  persistedConfig_.set(settings::defaultEventParameters, result);
  defaultEventParameters_ = std::move(result);
}

RawParameters APMMeasurement::parametersWithAddedDefaultEventParameters(
    const RawParameters& parameters) {
  // The stored defaults are read on the first use and then kept in memory, an empty set included,
  // so later events do not read the setting again.
  if (!defaultEventParameters_) {
    defaultEventParameters_ =
        persistedConfig_.get(settings::defaultEventParameters).value_or(platform::plist::Dictionary{});
  }
  if (defaultEventParameters_->empty()) return parameters;
  RawParameters merged = parameters;
  // emplace does not replace an existing entry, so the event's own parameter wins: with a default
  // a = 1, an event logged with a = 5 keeps 5.
  for (const auto& [name, value] : *defaultEventParameters_) merged.emplace(name, RawValue(value));
  return merged;
}

}  // namespace measurement
