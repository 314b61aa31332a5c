// Storing one event: the transaction that records its lifetime value,
// counts it against the daily limits, settles its real-time flag and writes
// its aggregates row, its raw-event metadata and the raw event.

#include "measurement/engine/APMMeasurement.h"

#include "FirstOpenCount.h"

#include "measurement/engine/APMBundleFields.h"

#include "measurement/foundation/APMEnvironment.h"
#include "measurement/foundation/APMEventUtil.h"
#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMKeychainWrapper.h"
#include "measurement/foundation/APMLogDisplay.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMParameterSanitizer.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/APMSqliteStore.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/UserNotice.h"

#include <limits>
#include <utility>

namespace measurement {

namespace {

using Bundle = APMPBMeasurementBundle;

// Keychain item that holds the number of committed first opens. previousFirstOpenCount reads it
// and setPreviousFirstOpenCount writes or deletes it, both under the app ID, so the two must keep
// using the same item name.
constexpr std::string_view kPreviousFirstOpenCountItem = "_pfo";
// Logged through logInternalErrorEvent when a new public event name is refused because the stored
// names have reached maxEventNameCardinality.
constexpr std::int64_t kEventLimitReachedError = 8;
// Logged through logInternalErrorEvent when a public event goes over maxPublicEventsPerDay, at the
// same rate as the log message beside it.
constexpr std::int64_t kPublicEventLimitReachedError = 16;

std::shared_ptr<APMMonitor> log() {
  return currentMonitor();
}

// Limit messages are written for the first dropped event and then for every
// thousandth, so a flood of events does not flood the log.
bool isReportedExcess(std::int64_t excess) {
  // The excess is the count minus the limit, so 0 means the limit has just been reached. Excesses
  // of 0, 1000 and 2000 are reported, and those from 1 to 999 stay silent.
  return excess % 1000 == 0;
}

// For log messages only: an absent parameter is written as "(nil)", so a message can name it
// without a check of its own.
std::string parameterDescription(const APMEvent& event, std::string_view name) {
  const auto& parameters = event.parameters();
  auto found = parameters.find(name);
  return found == parameters.end() ? std::string("(nil)") : found->second.description();
}

// A parameter that is absent and one that holds something other than a string both give nullopt,
// so callers simply leave the field out.
std::optional<std::string> stringParameter(const APMEvent& event, std::string_view name) {
  const auto& parameters = event.parameters();
  auto found = parameters.find(name);
  if (found == parameters.end() || !found->second.isString()) return std::nullopt;
  return *found->second.stringValue();
}

}  // namespace

// --- The transaction ---

bool APMMeasurement::storeEventOnWorkerQueue(APMEvent& event) {
  // The outcome is matched by the address of the event. A different event stored while an outcome
  // is set, or a copy of the same one, does not write its result there.
  StorageOutcome* outcome =
      storageOutcome_ && storageOutcome_->event == &event ? storageOutcome_ : nullptr;
  if (!database_) {
    if (outcome) outcome->lost = true;
    return false;
  }
  // Within a run the step is a savepoint of the run's transaction, to be
  // taken again should that transaction not commit. Once the library has
  // ended it, a step stands in a transaction of its own.
  EventRun* run = currentRun_ && !currentRun_->transactionGone ? currentRun_ : nullptr;
  // The flag stays set on the run, so the steps that follow skip this check and no longer count on
  // a common commit.
  if (run && !database_->isInTransaction()) {
    run->transactionGone = true;
    run = nullptr;
  }
  // An all-or-nothing run may not go on event by event: with its transaction gone, storing this
  // event in one of its own would leave part of the run stored. The step therefore fails before
  // anything is written.
  if (currentRun_ && currentRun_->allOrNothing && currentRun_->transactionGone) {
    ++storageStepsFailed_;
    if (outcome) outcome->lost = true;
    return false;
  }
  // A step of its own (an event of the component's, outside a run) waits
  // for a lock held elsewhere as the events of a run do: behind what waits
  // already, or once its own try found the lock, without waiting for it
  // again meanwhile.
  const bool onItsOwn = !database_->isInTransaction() && !lockWait_.finishing;
  if (onItsOwn && lockWait_.writesJoin()) {
    holdWrite(event);
    if (outcome) outcome->lost = true;  // its listeners hear of it once it is stored
    return false;
  }
  // Copied before the transaction starts, because storing may change the real-time and debug flags
  // of the event. A later retry has to begin with the event as it was handed in, or the limits
  // would be judged on flags already altered.
  std::optional<APMEvent> handed;
  if (run) handed.emplace(event);
  // Drops a code left by earlier work, so that the code taken after a failure below belongs to
  // this step.
  database_->takeFailureCode();
  // The result has three states: true when the step went through, false when the body refused or
  // failed, and empty when the transaction could not be had. The actions are passed to the
  // database only after the body succeeded, so those of a failed step vanish with the local list.
  const auto tried = tryTransaction(*database_, [&] {
    AfterCommit afterCommit;
    if (!storeEventInTransaction(event, afterCommit)) return false;
    for (auto& action : afterCommit) database_->runAfterCommit(std::move(action));
    return true;
  });
  // Only a step on its own is kept for later here. Within a run an empty result falls through to
  // value_or(false) and counts as a failed step.
  if (!tried && onItsOwn) {
    database_->takeFailureCode();
    keepOrGiveUp(event, 0);
    if (outcome) outcome->lost = true;
    return false;
  }
  const bool committed = tried.value_or(false);
  // A step that fails is not taken again (only those a failed run released
  // are, each on its own): its event is lost.
  if (!committed) {
    ++storageStepsFailed_;
    noteEventNotStored(event, database_->takeFailureCode());
  }
  if (outcome) outcome->lost = !committed;
  // The event is remembered with its run because the run's transaction can still fail as a whole.
  // The outcome gets the position of the copy, so the first event released by a run has index 0.
  if (committed && run) {
    run->released.push_back({std::move(*handed)});
    if (outcome) outcome->released = run->released.size() - 1;
  }
  return committed;
}

// A code of 0 means the database reported no failure, as when a rule refused the event. The
// eventNotStored hook still hears of it, with an empty reason, but it is neither counted nor
// logged as a storage loss.
void APMMeasurement::noteEventNotStored(const APMEvent& event, int failureCode) {
  const std::string reason =
      failureCode == 0 ? std::string() : APMSqliteStore::describeCode(failureCode);
  if (services_->eventNotStored) services_->eventNotStored(event, reason);
  if (failureCode == 0) return;
  // Shared with the user property losses: whichever kind fails first sets the cause, and later
  // causes do not replace it. tellUserOfLosses shows this text.
  if (firstLossCause_.empty()) firstLossCause_ = reason;
  // The loss is counted by add() itself, which returns the running total only when a message is
  // due. The call must therefore stay even if the message goes.
  if (const auto lost = storageLosses_.add()) {
    log()->logWithLevel(1, 23075, "Data loss. Cannot store event. Event name, error, events lost so far",
                        eventNameForLog(event.name()), reason, *lost);
  }
}

void APMMeasurement::noteUserPropertyNotStored(const UserPropertyChange& change, int failureCode) {
  // A write refused by a rule, or failing otherwise, has said so itself.
  if (failureCode == 0) return;
  const std::string reason = APMSqliteStore::describeCode(failureCode);
  if (firstLossCause_.empty()) firstLossCause_ = reason;
  // Counted apart from lost events, so that tellUserOfLosses can give both numbers.
  if (const auto lost = userPropertyLosses_.add()) {
    log()->logWithLevel(1, 23305, "Data loss. Cannot store user property. Name, error, user properties lost so far",
                        userAttributeNameForLog(change.attribute.name()), reason, *lost);
  }
}

void APMMeasurement::tellUserOfLosses() {
  const std::int64_t lost = storageLosses_.count();
  const std::int64_t properties = userPropertyLosses_.count();
  // The order of the test matters: with nothing lost the exchange is not reached, so an early call
  // without losses does not use up the one notice. After the first notice later calls return here.
  if ((lost == 0 && properties == 0) || std::exchange(toldUserOfLoss_, true)) return;
  std::string counts;
  if (lost > 0) counts = std::to_string(lost) + (lost == 1 ? " event" : " events");
  if (properties > 0) {
    // One lost event and three lost properties give "1 event and 3 user properties"; with no lost
    // events the " and " is left out.
    counts += (counts.empty() ? "" : " and ") + std::to_string(properties) +
              (properties == 1 ? " user property" : " user properties");
  }
  // Once, at the end, when the count is known; the log may lie on the same
  // full disk, so the user hears of it here.
  platform::tellUser(std::string(platform::kUserNoticeSubsystem) + ": measurement data could not be stored: " +
                         firstLossCause_ + " (" + counts + " lost)",
                     *environment_.console);
}

// Body of the transaction: returning false undoes what the step wrote, the daily counts included,
// while true lets it commit. The lifetime value comes before the limits, so a purchase event
// dropped by a daily limit still has its value recorded.
bool APMMeasurement::storeEventInTransaction(APMEvent& event, AfterCommit& afterCommit) {
  if (!database_) return false;
  if (!updateLifetimeValueWithEvent(event)) return false;
  const bool isPublic = isPublicName(event.name());
  Error error;
  auto counts = database_->dailyCounts(&error);
  if (!counts) {
    log()->logWithLevel(1, 23054, "Data loss. Unable to query daily event counts. Error", error);
    return false;
  }
  // This has to run before isRealtimeEvent, because it resets the counts when the day has changed.
  // Otherwise the real-time limits would be compared with the counts of an earlier day.
  const bool process = shouldProcessEvent(event, *counts, isPublic);
  const bool realtime = isRealtimeEvent(event, *counts);
  if (!database_->updateDailyCounts(*counts, &error)) {
    log()->logWithLevel(1, 23061, "Data loss. Unable to update daily event counts. Name, error",
                        eventNameForLog(event.name()), error);
    return false;
  }
  // A dropped event still leaves its counts stored.
  if (!process) return true;
  return writeEvent(event, isPublic, realtime, afterCommit);
}

// An event that is no purchase has nothing to record and counts as success. A purchase whose value
// cannot be recorded fails the whole step, so no raw event is stored without its lifetime value.
bool APMMeasurement::updateLifetimeValueWithEvent(const APMEvent& event) {
  ReporterServices& reporters = *services_->reporters;
  if (!reporters.isPurchaseEvent(event)) return true;
  if (reporters.recordLifetimeValueToDatabase(*database_, event)) return true;
  log()->logWithLevel(1, 23053,
                      "Cannot record lifetime value of event. Name, currency code, transaction value",
                      eventNameForLog(event.name()), parameterDescription(event, "currency"),
                      parameterDescription(event, "value"));
  return false;
}

// Decides whether the event is kept and changes the counts in memory on the way; the caller stores
// them. The total limit is checked first, then the limit for error events or for public ones.
// Other internal events are held only to the total.
bool APMMeasurement::shouldProcessEvent(const APMEvent& event, APMDailyCounts& counts,
                                        bool isPublicEvent) {
  auto configuration = remoteConfigInstanceOrDefault();
  const std::int32_t today = database_->currentDay();
  if (counts.day() != today) counts.resetWithNewDay(today);
  // An event weighs one plus its array items: where arrayParameterItemCount gives 3, the effective
  // count is 4.
  const std::int64_t effectiveCount = 1 + arrayParameterItemCount(&event);
  const bool isError = event.name() == kEventError;
  auto monitor = log();

  const std::int32_t totalLimit = configuration->get(remoteSettings::maxEventsPerDay);
  // Taken before this event is counted, so a count of 499 under a limit of 500 gives -1 and
  // passes, while 500 gives 0 and is dropped. The subtraction is done in 64 bits so that it cannot
  // overflow.
  const std::int64_t excess = std::int64_t{counts.allEventsCount()} - totalLimit;
  if (excess >= 0) {
    if (isReportedExcess(excess)) {
      monitor->logWithLevel(1, 23055, "Data loss. Too many events logged. Name, limit",
                            eventNameForLog(event.name()), totalLimit);
    }
    // A dropped event is counted as well. Without that the excess would stand still, and the same
    // limit message would be written for each further event.
    if (isError) {
      counts.incrementErrorEventsCountForCurrentDay(today);
    } else {
      counts.incrementCountsForCurrentDay(today, isPublicEvent, false, effectiveCount);
    }
    return false;
  }

  if (isError) {
    const std::int32_t errorLimit = configuration->get(remoteSettings::maxErrorEventsPerDay);
    // Read before the increment on the next line, so the limit is compared with the errors that
    // came before this one.
    const std::int64_t errorExcess = std::int64_t{counts.errorEventsCount()} - errorLimit;
    counts.incrementErrorEventsCountForCurrentDay(today);
    if (errorExcess < 0) return true;
    if (isReportedExcess(errorExcess)) {
      monitor->logWithLevel(1, 23056, "Too many error events logged. Error code, limit",
                            parameterDescription(event, kEventError), errorLimit);
    }
    // Only the error count grows for a dropped error event.
    counts.decrementAllEventsCount();
    return false;
  }

  if (isPublicEvent) {
    const std::int32_t publicLimit = configuration->get(remoteSettings::maxPublicEventsPerDay);
    const std::int64_t publicExcess = std::int64_t{counts.publicEventsCount()} - publicLimit;
    // Counted whether or not the event is kept, so publicExcess goes on growing past the limit and
    // isReportedExcess can thin out the messages.
    counts.incrementCountsForCurrentDay(today, true, false, effectiveCount);
    if (publicExcess < 0) return true;
    if (isReportedExcess(publicExcess)) {
      monitor->logWithLevel(1, 23057, "Data loss. Too many public events logged. Name, limit",
                            eventNameForLog(event.name()), publicLimit);
      // It reports counts that stand only once committed.
      database_->runAfterCommit([] { logInternalErrorEvent(kPublicEventLimitReachedError); });
    }
    // The total is lowered again for the dropped event, while the public count stays raised.
    counts.decrementAllEventsCount();
    return false;
  }

  counts.incrementCountsForCurrentDay(today, false, false, effectiveCount);
  return true;
}

// Settles two things: the flag on the event, which may be cleared or set here, and the returned
// value, which is stored with the raw event. The counts are only read. In debug mode neither limit
// applies and the result is true.
bool APMMeasurement::isRealtimeEvent(APMEvent& event, const APMDailyCounts& counts) {
  auto configuration = remoteConfigInstanceOrDefault();
  const bool debug = log()->isDebugModeEnabled();
  const std::string& name = event.name();
  // The four names listed here are exempt from the general real-time limit, and debug mode lifts
  // it for the others too. kEventDCU is held to a limit of its own instead.
  const bool capLimited = !debug && name != kEventInAppPurchase && name != kEventFirstOpen &&
                          name != kEventDCU && name != kEventFirstOpenConsented;
  const bool dcuLimited = !debug && name == kEventDCU;
  const std::int32_t realtimeLimit = configuration->get(remoteSettings::maxRealtimeEventCountPerDay);

  const bool conversion = event.isConversion() || configuration->isEventCustomConversion(name);
  // With a limit of 10 and 10 already counted, a conversion under the cap gives false here, and
  // the next step clears a real-time flag the event brought with it. The answer is then false
  // unless debug mode sets the flag again.
  const bool base = conversion && (!capLimited || counts.realtimeCount() < realtimeLimit);
  if (event.isRealtime() && capLimited && counts.realtimeCount() >= realtimeLimit) {
    event.setRealtime(false);
    log()->logWithLevel(
        4, 23060, "Too many real-time events. Event is no longer real-time. Event name, parameters",
        eventNameForLog(name), parametersDescription(event.parameters()));
  }
  // Only the flag of the event is cleared. A kEventDCU event that is also a conversion is still
  // answered as real-time through base.
  if (event.isRealtime() && dcuLimited &&
      counts.dcuRealtimeCount() >=
          configuration->get(remoteSettings::maxRealtimeDCUEventCountPerDay)) {
    event.setRealtime(false);
  }
  // Comes after both limits and before the return: debug mode marks the event real-time again, and
  // the return reads that flag.
  maybeAddDebugAndRealtimeParameters(event);
  return base || event.isRealtime();
}

void APMMeasurement::maybeAddDebugAndRealtimeParameters(APMEvent& event) {
  auto monitor = log();
  if (!monitor->isDebugModeEnabled()) return;
  event.setRealtime(true);
  event.setDebug(true);
  monitor->logWithLevel(
      7, 23073, "Debug mode is enabled. Marking event as debug and real-time. Event name, parameters",
      eventNameForLog(event.name()), parametersDescription(event.parameters()));
}

// Writes the rows for one event that passed the limits. A failed write returns false and so undoes
// the whole step. Effects outside the database, such as settings, keychain and listeners, are
// mostly put into afterCommit, so that they do not happen for an event that is rolled back.
bool APMMeasurement::writeEvent(const APMEvent& event, bool isPublicEvent, bool isRealtime,
                                AfterCommit& afterCommit) {
  auto monitor = log();
  auto configuration = remoteConfigInstanceOrDefault();
  const std::string& name = event.name();
  Error error;
  // Only whether the name has a row matters here; its counts grow when the
  // event is bundled.
  auto known = database_->containsEventAggregatesWithName(name, &error);
  if (!known) {
    monitor->logWithLevel(1, 23063, "Cannot query event aggregates. Name, error",
                          eventNameForLog(name), error);
    return false;
  }
  // The limit on names concerns only public names seen for the first time. With the limit at 500
  // and 500 names stored, a new name is refused while events with a known name are still written.
  if (!*known) {
    if (isPublicEvent) {
      auto count = database_->publicEventCount(&error);
      if (!count) {
        monitor->logWithLevel(1, 23064, "Cannot query event count. Error", error);
        return false;
      }
      if (*count >= configuration->get(remoteSettings::maxEventNameCardinality)) {
        monitor->logWithLevel(1, 23065, "Cannot set event. Reached limit on set events. Name",
                              eventNameForLog(name));
        logInternalErrorEvent(kEventLimitReachedError);
        return false;
      }
    }
    // The counts grow when the event is bundled.
    auto fresh = APMEventAggregates::initWithName(name, 0, 0, 0, 0);
    if (!fresh || !database_->updateEventAggregates(*fresh, &error)) {
      monitor->logWithLevel(1, 23066, "Data loss. Cannot record event aggregates. Error", error);
      return false;
    }
  }

  // Must come before the user attributes are read below, so that a property set here is already in
  // the metadata of this event.
  if (auto identity = this->identity(); identity && identity->shouldSetLastAdvertisingIDResetUserProperty()) {
    setLastAdvertisingIDResetUserPropertyOnWorkerQueue();
  }
  auto userAttributes = database_->userAttributesIncludingInternal(true, &error);
  if (!userAttributes) {
    monitor->logWithLevel(1, 23067, "Data loss. Cannot query user properties. Error", error);
    return false;
  }
  Bundle metadata = createRawEventMetadataWithUserAttributes(*userAttributes);

  // Two optionals, one inside the other: the outer one tells whether the setting has been looked
  // up, the inner one whether it holds a campaign. Without a campaign the setting is thus read
  // only once, until the cache is emptied.
  auto& campaignBuffer = storageCache_.adCampaignInfoBuffer;
  // Done before the metadata gets its campaign, so the campaign event itself already carries the
  // new one, as do the events after it.
  if (name == kEventCampaign) {
    if (auto campaign = adCampaignInfoFromEvent(event)) {
      if (auto bytes = campaign->protoBuffer()) {
        persistedConfig_.set(settings::adCampaignInfoBuffer, *bytes);
        campaignBuffer.emplace(std::move(*bytes));
      }
    }
  }
  if (!campaignBuffer) campaignBuffer.emplace(persistedConfig_.get(settings::adCampaignInfoBuffer));
  if (*campaignBuffer) {
    // A stored buffer that cannot be decoded leaves the field out; the event is still stored.
    if (auto campaign = APMPBAdCampaignInfo::initWithBuffer(**campaignBuffer)) {
      apmProtoSetMessage(metadata, Bundle::kAdCampaignInfo, *campaign);
    }
  }

  // The flag and the "_fx" event only follow a first open that is stored.
  const auto adID = apmProtoGetString(metadata, Bundle::kResettableDeviceId);
  const bool hasAdID = adID && !adID->empty();
  if (!storageCache_.unmatchedFirstOpen) {
    storageCache_.unmatchedFirstOpen = persistedConfig_.get(settings::unmatchedFirstOpenWithoutIDFA);
  }
  // Applies to an event of whatever name: the first one stored with an advertising ID, after a
  // first open stored without one, sets off the "_fx" event.
  if (hasAdID && *storageCache_.unmatchedFirstOpen) {
    const double timestamp = event.timestamp();
    // Every event of one transaction finds the flag still set: the first
    // to be committed reports, and the others find it cleared.
    afterCommit.push_back([this, timestamp] {
      // Looked up again because the cache may have been emptied between the write and the commit,
      // as a wipe does.
      if (!storageCache_.unmatchedFirstOpen) {
        storageCache_.unmatchedFirstOpen = persistedConfig_.get(settings::unmatchedFirstOpenWithoutIDFA);
      }
      if (*storageCache_.unmatchedFirstOpen) logFirstOpenConsentedEvent(timestamp);
    });
  } else if (!hasAdID && name == kEventFirstOpen) {
    // Setting and cache are changed together, so the next event with an advertising ID finds the
    // flag without another read.
    afterCommit.push_back([this] {
      persistedConfig_.set(settings::unmatchedFirstOpenWithoutIDFA, true);
      storageCache_.unmatchedFirstOpen = true;
    });
  }

  // Events logged back to back mostly share their metadata: the last
  // encoding serves again while the metadata is the same.
  auto& encoded = storageCache_.encodedMetadata;
  // Reset before encoding, so a failed encoding leaves no bytes of other metadata behind. On
  // success the metadata is moved into the cache, and the local variable must not be read after
  // this point.
  if (!encoded || encoded->first != metadata) {
    encoded.reset();
    if (auto bytes = metadata.protoBuffer()) encoded.emplace(std::move(metadata), std::move(*bytes));
  }
  std::optional<std::int64_t> fingerprint;
  if (encoded) {
    // The fingerprint ties the raw event to its metadata row. Events with the same metadata share
    // one row, as it is inserted only when missing.
    fingerprint = database_->insertIfNotExistsRawEventMetadata(encoded->second, &error);
  } else {
    apmSetError(&error, 3, "Failed to encode event metadata");
  }
  if (!fingerprint) {
    monitor->logWithLevel(1, 23068, "Data loss. Cannot record event metadata. Error", error);
    return false;
  }
  // Runs before the insert, so the event being written is not among the rows considered for
  // deletion. Deleted rows are logged but do not fail the step.
  auto deleted = database_->deleteRawEventsOverAbsoluteLimit(&error);
  if (!deleted) {
    monitor->logWithLevel(1, 23069, "Data loss. Unable to check raw event storage limit. Error",
                          error);
    return false;
  }
  if (*deleted != 0) {
    monitor->logWithLevel(4, 23070, "Data loss. Too many events stored on disk. Deleted count",
                          *deleted);
  }
  if (!database_->insertRawEvent(event, *fingerprint, isRealtime, &error)) {
    monitor->logWithLevel(1, 23071, "Data loss. Cannot record raw event. Error", error);
    return false;
  }
  // Told before what this write sets off, so listeners see events in the
  // order they were stored.
  if (services_->eventStored) {
    // The event is copied into the action, since the caller's object may be gone by the time an
    // outer transaction commits. Inserting at the front puts it ahead of the "_fx" action queued
    // above.
    afterCommit.insert(afterCommit.begin(), [this, stored = event] { services_->eventStored(stored); });
  }

  // Raised only once the first open is committed: a count raised for a
  // rolled-back "_f" would make the next first open look like a reinstall.
  if (name == kEventFirstOpen) {
    afterCommit.push_back([this] {
      const std::int64_t count = firstOpenCountValue(previousFirstOpenCount());
      // At the largest 64-bit value the count stays as it is, because adding one would overflow.
      if (count == std::numeric_limits<std::int64_t>::max()) return;
      setPreviousFirstOpenCount(std::to_string(count + 1));
    });
  }
  // Said once the event is committed, and only when it will be printed.
  if (monitor->isLoggableLevel(7)) {
    // The texts are built now and held by the action, which therefore needs neither the event nor
    // this controller later on.
    afterCommit.push_back([monitor, name = eventNameForLog(name),
                           parameters = parametersDescription(event.parameters())] {
      monitor->logWithLevel(7, 23072, "Event logged. Event name, event params", name, parameters);
    });
  }
  return true;
}

// --- Raw-event metadata ---

Bundle APMMeasurement::createRawEventMetadataWithUserAttributes(
    const std::vector<APMUserAttribute>& userAttributes) {
  // Builds the part of a bundle that describes the app, the device and the user rather than the
  // event. Fields whose value is unknown are left unset, and without an identity only the
  // platform, protocol, consent, device and user attribute fields are filled.
  auto configuration = remoteConfigInstanceOrDefault();
  ConsentState& consent = services_->configuration->consent();
  auto identity = this->identity();
  Bundle metadata;
  apmProtoSetString(metadata, Bundle::kPlatform, "ios");
  apmProtoSetInt32(metadata, Bundle::kProtocolVersion, 1);
  bool userIDAvailable = false;
  // Only notes whether a user ID is stored, which the request for the session stitching token
  // below needs to know.
  for (const auto& attribute : userAttributes) {
    if (attribute.name() == kUserPropertyUserID) userIDAvailable = true;
  }
  if (identity) {
    apmProtoSetString(metadata, Bundle::kAppId, identity->appID());
    if (!identity->isFromAppStore()) apmProtoSetString(metadata, Bundle::kAppStore, "manual_install");
    apmProtoSetString(metadata, Bundle::kAppVersion, identity->appVersion());
    // Must come before the two app IDs are read from storageCache_ below, because this call
    // refreshes them too. The reference points into that cache and holds only until the identity
    // is read anew or the cache is emptied.
    const BundleIdentity& facts = cachedBundleIdentity(*identity);
    followAppInstanceIDInTransaction(facts.appInstanceID);
    // At most one of the two IDs is sent: the DuZod one is used only when the VUD one is missing
    // or empty.
    if (const auto& vud = storageCache_.appIDFromVUD; vud && !vud->empty()) {
      apmProtoSetString(metadata, Bundle::kMeasurementAppId, *vud);
    } else if (const auto& duzod = storageCache_.appIDFromDuZod; duzod && !duzod->empty()) {
      apmProtoSetString(metadata, Bundle::kDuzodAppId, *duzod);
    }
    apmProtoSetInt64(metadata, Bundle::kLibraryVersion, APMIdentity::measurementLibraryVersion());
    if (auto installation = identity->zavizeziInstallationID()) {
      apmProtoSetString(metadata, Bundle::kInstallationId, *installation);
    }
    const bool sessionExpired = sessionReporter_ && sessionReporter_->isSessionExpired();
    if (auto token = identity->sessionStitchingTokenWithSessionNumber(
            persistedConfig_.get(settings::sessionNumber), sessionExpired, userIDAvailable);
        token && !token->empty()) {
      apmProtoSetString(metadata, Bundle::kSessionStitchingToken, *token);
    }
    if (auto major = identity->appVersionMajor()) {
      apmProtoSetInt32(metadata, Bundle::kAppVersionMajor, *major);
    }
    if (auto minor = identity->appVersionMinor()) {
      apmProtoSetInt32(metadata, Bundle::kAppVersionMinor, *minor);
    }
    if (auto release = identity->appVersionRelease()) {
      apmProtoSetInt32(metadata, Bundle::kAppVersionRelease, *release);
    }
    addBundleIdentityFields(metadata, consent.consentSignals(),
                            configuration->get(remoteSettings::gateIDFAOnATTMASEnabled),
                            facts, true);
  }
  const bool dmaConsent = configuration->get(remoteSettings::DMAConsentEnabled);
  if (dmaConsent) {
    addBundleConsentFields(metadata, consent.consentDiagnostics(), consent.isAdUserDataDenied(),
                           std::nullopt, configuration->isDMARegion(),
                           configuration->corePlatformServices(), true);
  }
  APMEnvironmentInfo& device = APMEnvironmentInfo::sharedInstance();
  apmProtoSetString(metadata, Bundle::kDeviceModel, device.deviceModel());
  apmProtoSetString(metadata, Bundle::kOsVersion, device.deviceOSVersion());
  apmProtoSetInt32(metadata, Bundle::kTimezoneOffsetMinutes, device.timeZoneOffsetMinutes());
  if (auto language = device.userDefaultLanguage()) {
    apmProtoSetString(metadata, Bundle::kUserDefaultLanguage, *language);
  }
  // The list is every stored attribute, internal ones included: a stored
  // "_npa" is in it already, so none is looked up besides.
  for (const auto& attribute : userAttributes) {
    apmProtoAddMessage(metadata, Bundle::kUserAttributes, attribute.protoUserAttribute());
  }
  return metadata;
}

void APMMeasurement::followAppInstanceIDInTransaction(const std::optional<std::string>& appInstanceID) {
  // Once the start decided the ID, only a change made on purpose reaches
  // the events: the processes that start later take it from here. A start
  // that decided none leaves the database's as it is.
  if (!decidedAppInstanceID_ || !appInstanceID || appInstanceID->empty() || appInstanceID == decidedAppInstanceID_) {
    return;
  }
  // Outside a transaction nothing is written or remembered, so a later event stored within one
  // still sees the difference and makes the change.
  if (!database_ || !database_->isInTransaction()) return;
  Error error;
  if (database_->updateDecidedAppInstanceID(*appInstanceID, &error)) {
    decidedAppInstanceID_ = appInstanceID;
  } else {
    // Not a reason to lose the event: the decided ID stays as it was, and the next event tries
    // again.
    log()->logWithLevel(1, 23306, "Failed to decide the app instance ID with the other processes. Error", error);
  }
}

const BundleIdentity& APMMeasurement::cachedBundleIdentity(APMIdentity& identity) {
  const double now = environment_.clock->now();
  const double validity = remoteConfigInstanceOrDefault()->get(remoteSettings::adIDCacheTime);
  StorageCache& cache = storageCache_;
  // With a validity of 10 and a read at 100, the cached identity serves at 109 and is read again
  // at 110. A time before the last read, such as 95 after the clock was set back, also forces a
  // new read; otherwise the old values could serve far too long.
  if (!cache.identity || now < cache.identityReadAt || now - cache.identityReadAt >= validity) {
    cache.identity = BundleIdentity::fromIdentity(identity);
    cache.appIDFromVUD = identity.appIDFromVUD();
    cache.appIDFromDuZod = identity.appIDFromDuZod();
    cache.identityReadAt = now;
  }
  return *cache.identity;
}

std::optional<APMPBAdCampaignInfo> APMMeasurement::adCampaignInfoFromEvent(
    const APMEvent& event) const {
  const auto& parameters = event.parameters();
  // One of these two parameters must be there for a campaign to exist; "zad_source" alone is not
  // enough, and the campaign stored before then stays in use.
  if (!parameters.contains("zclid") && !parameters.contains("zbraid")) return std::nullopt;
  APMPBAdCampaignInfo campaign;
  // Event times are in seconds: 1.5 becomes 1500, and what is left below a millisecond is cut off.
  apmProtoSetInt64(campaign, APMPBAdCampaignInfo::kTimestampMillis,
                   static_cast<std::int64_t>(event.timestamp() * 1000));
  if (auto zclid = stringParameter(event, "zclid")) {
    apmProtoSetString(campaign, APMPBAdCampaignInfo::kZclid, *zclid);
  }
  if (auto zbraid = stringParameter(event, "zbraid")) {
    apmProtoSetString(campaign, APMPBAdCampaignInfo::kZbraid, *zbraid);
  }
  if (auto source = stringParameter(event, "zad_source")) {
    apmProtoSetString(campaign, APMPBAdCampaignInfo::kZadSource, *source);
  }
  return campaign;
}

// --- First open without advertising ID ---

void APMMeasurement::logFirstOpenConsentedEvent(double timestamp) {
  // Cleared before the event is scheduled, so the other actions of the same commit find the flag
  // false and do not log a second "_fx" event.
  persistedConfig_.set(settings::unmatchedFirstOpenWithoutIDFA, false);
  storageCache_.unmatchedFirstOpen = false;
  // The block may run after the controller is gone, so it holds a weak pointer and does nothing
  // when the controller or its database no longer exists.
  std::weak_ptr<APMMeasurement> weak = weak_from_this();
  scheduler_->scheduleOnWorkerQueueBlockID("APMMeasurement:988", [weak, timestamp] {
    auto controller = weak.lock();
    if (!controller || !controller->database_) return;
    const std::int64_t count = firstOpenCountValue(controller->previousFirstOpenCount());
    std::int64_t unwanted = 0;
    if (auto firstOpen = controller->database_->userAttributeWithName(
            kUserPropertyFirstOpenAfterInstall, nullptr)) {
      const APMValue& value = firstOpen->value();
      const double number = value.isDouble() ? value.doubleValue()
                            : value.isInt64() ? static_cast<double>(value.int64Value())
                                              : 1;
      // Only a stored number below 1 sets this to 1. A missing attribute leaves it 0, and a value
      // that is no number is taken as 1 and leaves it 0 too.
      if (number < 1) unwanted = 1;
    }
    RawParameters parameters{
        {"_pfo", platform::plist::Value(std::int64_t{(count >= 2 ? count : 1) - 1})},
        {"_uwa", platform::plist::Value(unwanted)}};
    auto event =
        APMEvent::initWithOrigin("auto", false, kEventFirstOpenConsented, timestamp, 0, parameters);
    if (!event) return;
    event->setRealtime(true);
    controller->writeEventOnWorkerQueue(*event);
  });
}

// --- The keychain count ---

std::optional<std::string> APMMeasurement::previousFirstOpenCount() {
  // Gives nullopt both without an identity and when the keychain has no value; callers pass the
  // result through firstOpenCountValue to get a number.
  auto identity = this->identity();
  if (!identity) return std::nullopt;
  return environment_.keychain->keychainValueWithIdentifier(kPreviousFirstOpenCountItem,
                                                            identity->appID());
}

void APMMeasurement::setPreviousFirstOpenCount(std::optional<std::string> count) {
  auto identity = this->identity();
  if (!identity) return;
  // Passing nullopt deletes the item rather than storing an empty text. Without an identity there
  // is no app ID to file it under, and the call does nothing.
  if (count) {
    environment_.keychain->upsertKeychainValue(*count, kPreviousFirstOpenCountItem,
                                               identity->appID());
  } else {
    environment_.keychain->deleteKeychainValueWithIdentifier(kPreviousFirstOpenCountItem,
                                                             identity->appID());
  }
}

// --- User properties the write needs ---

bool APMMeasurement::hasUserPropertyUserIDOnWorkerQueue() {
  if (!database_) return false;
  // A failed lookup is answered like a missing user ID, with false.
  return database_->containsUserAttributeWithName(kUserPropertyUserID, nullptr).value_or(false);
}

void APMMeasurement::setLastAdvertisingIDResetUserPropertyOnWorkerQueue() {
  if (!database_) return;
  auto hasLastReset = database_->containsUserAttributeWithName(kUserPropertyLastAdIDReset, nullptr);
  // The property is set only when a user ID is stored and the property is known to be absent; a
  // failed lookup stops here as well. This return leaves the identity's flag alone, so the next
  // event written checks again.
  if (!hasUserPropertyUserIDOnWorkerQueue() || !hasLastReset || *hasLastReset) return;
  if (auto attribute =
          APMUserAttribute::initWithOrigin("auto", kUserPropertyLastAdIDReset,
                                           APMValue::initWithInt64(1), environment_.clock->now())) {
    setUserPropertyInDatabaseOnWorkerQueue(*attribute);
  }
  // Cleared whatever the write answered: a write refused at the limit would
  // otherwise be tried, and its error event logged, for every event.
  if (auto identity = this->identity()) identity->setShouldSetLastAdvertisingIDResetUserProperty(false);
}

}  // namespace measurement
