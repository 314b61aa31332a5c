// Bundling: the oldest run of raw events of one metadata fingerprint becomes
// one bundle in the upload queue, in one transaction. The events are
// filtered and mapped, counted against the daily conversion and real-time
// limits, counted into their aggregates and audiences, sampled, and the
// bundle gets its timing, index, audience, experiment, health and
// configuration fields before the raw rows go.

#include "measurement/engine/APMMeasurement.h"

#include "measurement/engine/APMBundleFields.h"

#include "measurement/foundation/APMEnvironment.h"
#include "measurement/foundation/APMEventUtil.h"
#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMLogDisplay.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/FoundationHooks.h"

#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/NANOMessage.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Random.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace measurement {

namespace {

using Bundle = APMPBMeasurementBundle;

constexpr std::string_view kEngagementTime = "_et";
constexpr std::string_view kEfficientReporting = "_fr";
constexpr std::string_view kSamplingRate = "_sr";
constexpr std::string_view kExemptFromSampling = "_efs";
constexpr std::string_view kComplexEventID = "_eid";
constexpr std::string_view kLifetimeEngagement = "_lte";
constexpr std::string_view kSessionEngagement = "_se";

std::shared_ptr<APMMonitor> log() {
  return currentMonitor();
}

std::int64_t toMillis(double seconds) {
  return static_cast<std::int64_t>(seconds * 1000);
}

std::optional<std::int64_t> int64Parameter(const APMEvent& event, std::string_view name) {
  const auto& parameters = event.parameters();
  auto found = parameters.find(name);
  if (found == parameters.end() || !found->second.isInt64()) return std::nullopt;
  return found->second.int64Value();
}

std::size_t varintSize(std::uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

// The size of the event's wire form, from its stored row: the row keeps the
// event without its name, which has a column of its own.
std::int64_t encodedEventSize(const SqliteRecord& row) {
  std::int64_t size = 0;
  if (auto data = row.find("data"); data != row.end() && data->second.data()) {
    size += static_cast<std::int64_t>(data->second.data()->size());
  }
  if (auto name = row.find("name"); name != row.end() && name->second.text()) {
    const std::size_t length = name->second.text()->size();
    size += static_cast<std::int64_t>(1 + varintSize(length) + length);
  }
  return size;
}

std::int64_t hourOf(double timestamp) {
  return static_cast<std::int64_t>(std::floor(std::floor(timestamp) / 3600));
}

std::int32_t samplingDay(double seconds, double offset) {
  const double day = std::trunc((seconds + offset) / 86400);
  if (std::isnan(day)) return 0;
  return static_cast<std::int32_t>(
      std::clamp(day, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                 static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

bool hasParameter(const APMPBEvent& event, std::string_view name) {
  for (const auto& parameter : apmProtoGetMessageArray<APMPBEventParam>(event, APMPBEvent::kParams)) {
    if (apmProtoGetString(parameter, APMPBEventParam::kName) == name) return true;
  }
  return false;
}

std::optional<std::int64_t> int64Parameter(const APMPBEvent& event, std::string_view name) {
  for (const auto& parameter : apmProtoGetMessageArray<APMPBEventParam>(event, APMPBEvent::kParams)) {
    if (apmProtoGetString(parameter, APMPBEventParam::kName) != name) continue;
    if (!apmProtoHasField(parameter, APMPBEventParam::kIntValue)) return std::nullopt;
    return apmProtoGetInt64(parameter, APMPBEventParam::kIntValue);
  }
  return std::nullopt;
}

// Adds an integer parameter unless the event has one of that name; false
// when it could not be added.
bool addIntegerParameter(APMPBEvent& event, std::string_view name, std::int64_t value) {
  if (hasParameter(event, name)) {
    log()->logWithLevel(4, 23156, "Event parameter already exists. Parameter name", name);
    return true;
  }
  APMPBEventParam parameter;
  apmProtoSetString(parameter, APMPBEventParam::kName, name);
  apmProtoSetInt64(parameter, APMPBEventParam::kIntValue, value);
  return apmProtoAddMessage(event, APMPBEvent::kParams, std::move(parameter));
}

void addSamplingRate(APMPBEvent& event, std::int32_t rate) {
  if (!addIntegerParameter(event, kSamplingRate, rate)) {
    log()->logWithLevel(2, 23153, "Failed to create sampling rate parameter");
  }
}

std::int64_t integerValue(const APMValue& value) {
  if (value.isInt64()) return value.int64Value();
  if (value.isDouble()) return static_cast<std::int64_t>(value.doubleValue());
  return 0;
}

}  // namespace

// --- One bundle ---

bool APMMeasurement::bundleRawEvents() {
  if (!database_) return false;
  bool consumed = false;
  AfterCommit afterCommit;
  const bool committed = database_->performTransaction([&] {
    consumed = false;
    afterCommit.clear();
    return bundleRawEventsInTransaction(consumed, afterCommit);
  });
  if (!committed) return false;
  for (auto& action : afterCommit) action();
  if (!consumed) return false;
  setSuspendedUploadTimestamp(0);
  return true;
}

bool APMMeasurement::bundleRawEventsInTransaction(bool& consumed, AfterCommit& afterCommit) {
  if (!database_) return false;
  auto monitor = log();
  auto configuration = remoteConfigInstanceOrDefault();
  Error error;
  auto fingerprint = database_->nextMetadataFingerprintToProcess(&error);
  if (!fingerprint) {
    if (error.code == 0) return true;  // nothing waits
    monitor->logWithLevel(1, 23095, "Unable to fetch next event metadata. Error", error);
    return false;
  }

  RawEventsRead read;
  auto raw = rawEventsWithMetadataFingerprint(*fingerprint, &read);
  if (!raw) {
    // Rows none of which can be read would head the table forever and hold
    // back every later event: they go, and bundling goes on.
    if (!read.unreadable) return false;
    if (!deleteConsumedRawEvents(read.lastRowID, *fingerprint)) return false;
    consumed = true;
    return true;
  }
  if (raw->empty()) return true;

  auto found = database_->queryRawEventsMetadataWithFingerprint(*fingerprint, &error);
  if (!found) {
    monitor->logWithLevel(1, 23098, "Unable to fetch event metadata. Metadata fingerprint, error",
                          *fingerprint, error);
    // A failing database rolls back; a metadata row that is missing or
    // cannot be read never comes back, so its events cannot be sent and
    // are dropped rather than picked again on every attempt.
    if (error.sqliteCode) return false;
    if (!deleteConsumedRawEvents(read.lastRowID, *fingerprint)) return false;
    consumed = true;
    return true;
  }
  Bundle bundle = std::move(*found);

  auto events = processRawEvents(*raw, *fingerprint, read.lastRowID);
  if (!events) return false;
  if (events->empty()) return true;

  ConsentState& consent = services_->configuration->consent();
  const bool analyticsDenied = consent.isAnalyticsStorageDenied();
  evaluationTimeFromRawEvents(*raw, bundle);
  handleAnalyticsStorageConsentTransitions(bundle, afterCommit);

  std::unique_ptr<AudienceTimestampsCache> cache =
      audience_ ? audience_->makeTimestampsCache() : nullptr;
  events = eventsAfterUpdatingEventAggregates(*events, cache.get(), !analyticsDenied);
  if (!events) return false;
  const bool isRealtime = std::any_of(events->begin(), events->end(),
                                      [](const APMEvent& event) { return event.isRealtime(); });

  std::vector<APMPBEvent> protos;
  protos.reserve(events->size());
  for (const APMEvent& event : *events) protos.push_back(event.protoEvent());
  events.reset();
  if (configuration->get(remoteSettings::isEventSamplingEnabled) && !monitor->isDebugModeEnabled()) {
    auto kept = sampleEvents(std::move(protos), &error);
    if (!kept) return false;
    protos = std::move(*kept);
  }
  if (protos.empty()) {
    monitor->logWithLevel(5, 23159, "No events left after sampling. Dropping bundle");
    if (!deleteConsumedRawEvents(read.lastRowID, *fingerprint)) return false;
    consumed = true;
    return true;
  }

  for (auto& proto : protos) apmProtoAddMessage(bundle, Bundle::kEvents, std::move(proto));
  protos.clear();
  double start = 1.7976931348623157e308;
  double end = 2.2250738585072014e-308;
  for (const APMRawEventData& data : *raw) {
    start = std::min(start, data.rawEvent().timestamp());
    end = std::max(end, data.rawEvent().timestamp());
  }

  if (!updateAppMetadataForBundle(bundle, start, end)) return false;

  if (configuration->get(remoteSettings::DMAConsentEnabled) && shouldUpdateNPAUserProperty()) {
    setPersonalizedAdsUserPropertyOnWorkerQueue();
    // Cleared only with the property's write committed.
    afterCommit.push_back([this] { setShouldUpdateNPAUserProperty(false); });
  }

  if (!analyticsDenied && audience_) {
    for (const auto& attribute :
         apmProtoGetMessageArray<APMPBUserAttribute>(bundle, Bundle::kUserAttributes)) {
      if (!audience_->evaluateFiltersForUserProperty(attribute, cache.get(), start)) return false;
    }
    auto results = audience_->resultsForBundling(&error);
    if (!results) {
      monitor->logWithLevel(1, 23113, "Unable to read audience evaluation results");
      return false;
    }
    if (!results->empty()) {
      std::vector<NANOObject> resultObjects;
      resultObjects.reserve(results->size());
      for (auto& result : *results) resultObjects.emplace_back(NANOMessageBase(std::move(result)));
      apmProtoSetArray(bundle, Bundle::kAudienceEvaluationResults, resultObjects);
    }
  }

  addBundleMetadataIntoBundle(bundle, start, end, afterCommit);
  if (!configuration->get(remoteSettings::sessionStitchingTokenFeatureEnabled) || analyticsDenied) {
    apmProtoClearField(bundle, Bundle::kSessionStitchingToken);
  }

  if (!database_->insertBundle(bundle, isRealtime, &error)) {
    monitor->logWithLevel(1, 23115, "Unable to insert bundle. Error", error);
    return false;
  }
  monitor->logWithLevel(8, 23221, "Consent", consent.description());
  monitor->logWithLevel(7, 23116, "Bundle added to the upload queue. BundleID, timestamp (ms)",
                        apmProtoGetInt32(bundle, Bundle::kBundleSequentialIndex),
                        apmProtoGetInt64(bundle, Bundle::kEndTimestampMillis));
  if (!deleteConsumedRawEvents(read.lastRowID, *fingerprint)) return false;
  consumed = true;
  return true;
}

// --- The run ---

std::optional<std::vector<APMRawEventData>> APMMeasurement::rawEventsWithMetadataFingerprint(
    std::int64_t fingerprint, RawEventsRead* read) {
  if (!database_) return std::nullopt;
  auto configuration = remoteConfigInstanceOrDefault();
  const std::int64_t maxEvents = configuration->get(remoteSettings::uploadMaxEventsPerBundle);
  const std::int64_t maxSize = configuration->get(remoteSettings::uploadMaxSizeLimitBytes);
  std::int64_t firstHour = 0;
  std::int64_t size = 0;
  std::vector<std::int64_t> taken;
  const SqliteRowFilter filter = [&](std::size_t index, const SqliteRecord& row) {
    auto rowIDColumn = row.find("rowid");
    auto timestampColumn = row.find("timestamp");
    const std::int64_t rowID =
        rowIDColumn == row.end() ? -1 : rowIDColumn->second.int64Value().value_or(-1);
    const double timestamp = timestampColumn == row.end()
                                 ? 0
                                 : timestampColumn->second.doubleValue().value_or(0);
    const std::int64_t eventSize = encodedEventSize(row);
    if (index == 0) {
      // The first row always goes, however large: refusing it would leave
      // the run empty and hold every later event back.
      firstHour = hourOf(timestamp);
    } else if (static_cast<std::int64_t>(index) >= maxEvents || hourOf(timestamp) != firstHour ||
               rowID != taken.back() + 1 || size + eventSize >= maxSize) {
      return false;
    }
    size += eventSize;
    taken.push_back(rowID);
    return true;
  };

  Error error;
  auto events = database_->rawEventsWithMetadataFingerprint(fingerprint, &error, filter);
  if (read) read->lastRowID = taken.empty() ? -1 : taken.back();
  auto monitor = log();
  if (!events) {
    for (std::int64_t rowID : taken) {
      monitor->logWithLevel(4, 23096, "Failed to filter raw event. Error", rowID, error);
    }
    monitor->logWithLevel(1, 23097, "Inconsistent state, raw event is expected. Error", error);
    if (read) read->unreadable = !taken.empty() && !error.sqliteCode;
    return std::nullopt;
  }
  if (events->size() < taken.size()) {
    std::set<std::int64_t> readRows;
    for (const auto& event : *events) readRows.insert(event.rowID());
    for (std::int64_t rowID : taken) {
      if (!readRows.contains(rowID)) {
        monitor->logWithLevel(4, 23096, "Failed to filter raw event. Error", rowID);
      }
    }
  }
  return events;
}

// --- Processing ---

std::optional<std::vector<APMEvent>> APMMeasurement::processRawEvents(
    const std::vector<APMRawEventData>& rawEvents, std::int64_t fingerprint,
    std::int64_t lastRowID) {
  auto monitor = log();
  auto configuration = remoteConfigInstanceOrDefault();
  const bool reservedNamesExempt = configuration->get(remoteSettings::blocklistInternal) &&
                                   !configuration->get(remoteSettings::blocklistPublic);
  const bool removeRedundantEngagement =
      configuration->get(remoteSettings::redundantEngagementRemovalEnabled);
  const NameMap& reserved = sharedAllowedReservedEventNameMap();

  std::vector<const APMEvent*> accepted;
  accepted.reserve(rawEvents.size());
  for (const APMRawEventData& data : rawEvents) {
    const APMEvent& event = data.rawEvent();
    const std::string& name = event.name();
    bool rejected = false;
    if (auto mapped = reserved.find(name); mapped != reserved.end()) {
      rejected = !reservedNamesExempt && (configuration->isEventBlocklisted(name) ||
                                          configuration->isEventBlocklisted(mapped->second));
    } else {
      rejected = configuration->isEventBlocklisted(name);
    }
    if (rejected) {
      monitor->logWithLevel(4, 23099, "Rejected event. Event name", eventNameForLog(name));
      continue;
    }
    if (removeRedundantEngagement && name == kEventEngagement &&
        int64Parameter(event, kEfficientReporting) == 1) {
      continue;
    }
    accepted.push_back(&event);
  }
  if (accepted.empty()) {
    if (!deleteConsumedRawEvents(lastRowID, fingerprint)) return std::nullopt;
    monitor->logWithLevel(4, 23100, "Rejected all events.");
    return std::vector<APMEvent>{};
  }

  Error error;
  auto counts = database_->dailyCounts(&error);
  if (!counts) {
    monitor->logWithLevel(1, 23101, "Failed to query daily event counts. Error", error);
    return std::nullopt;
  }
  if (const std::int32_t today = database_->currentDay(); counts->day() != today) {
    counts->resetWithNewDay(today);
  }
  bool countsChanged = false;
  std::vector<APMEvent> events;
  events.reserve(accepted.size());
  for (const APMEvent* original : accepted) {
    auto event = internalEventFromPublicEvent(*original);
    if (!event) continue;
    countsChanged |= checkConversion(*event, *counts);
    countsChanged |= checkRealtime(*event, *counts);
    events.push_back(validatePurchaseEvent(std::move(*event)));
  }
  if (countsChanged && !database_->updateDailyCounts(*counts, &error)) {
    monitor->logWithLevel(2, 23106, "Failed to update daily event counts. Name, error",
                          eventNameForLog(events.empty() ? std::string() : events.back().name()),
                          error);
    return std::nullopt;
  }
  return events;
}

std::optional<APMEvent> APMMeasurement::internalEventFromPublicEvent(const APMEvent& event) {
  const NameMap& reserved = sharedAllowedReservedEventNameMap();
  auto mapped = reserved.find(event.name());
  if (mapped == reserved.end()) return event;
  return APMEvent::initWithOrigin(event.origin(), false, mapped->second, event.timestamp(),
                                  event.previousTimestamp(), rawParameters(event.parameters()));
}

bool APMMeasurement::checkConversion(APMEvent& event, APMDailyCounts& counts) {
  auto configuration = remoteConfigInstanceOrDefault();
  if (configuration->isEventCustomConversion(event.name())) event.setConversion(true);
  if (!event.isConversion() || !isPublicName(event.name())) return false;
  const std::int32_t limit = configuration->get(remoteSettings::maxConversionsPerDay);
  if (counts.conversionsCount() < limit) {
    counts.incrementConversionsCountForCurrentDay(database_->currentDay());
    return true;
  }
  event.setConversion(false);
  log()->logWithLevel(3, 23102,
                      "Too many conversion events. Not logging event as conversion. Name, limit",
                      eventNameForLog(event.name()), limit);
  return false;
}

bool APMMeasurement::checkRealtime(APMEvent& event, APMDailyCounts& counts) {
  if (!event.isRealtime() && !event.isConversion()) return false;
  auto monitor = log();
  auto configuration = remoteConfigInstanceOrDefault();
  const bool debug = monitor->isDebugModeEnabled();
  const std::string& name = event.name();
  if (!debug && name != kEventInAppPurchase && name != kEventFirstOpen && name != kEventDCU &&
      name != kEventFirstOpenConsented) {
    if (counts.realtimeCount() < configuration->get(remoteSettings::maxRealtimeEventCountPerDay)) {
      counts.incrementRealtimeCountsForCurrentDay(database_->currentDay());
      event.setRealtime(true);
      monitor->logWithLevel(7, 23103,
                            "Event is under real-time event count daily limit. Marking the event "
                            "as real-time. Event name, parameters",
                            eventNameForLog(name), parametersDescription(event.parameters()));
      return true;
    }
    event.setRealtime(false);
    monitor->logWithLevel(4, 23104,
                          "Number of real-time events is over the real-time event count daily "
                          "limit. Event is no longer real-time. Event name, parameters",
                          eventNameForLog(name), parametersDescription(event.parameters()));
    return false;
  }
  if (!debug && name == kEventDCU) {
    if (counts.dcuRealtimeCount() <
        configuration->get(remoteSettings::maxRealtimeDCUEventCountPerDay)) {
      counts.incrementDCURealtimeCountsForCurrentDay(database_->currentDay());
      event.setRealtime(true);
      return true;
    }
    event.setRealtime(false);
    return false;
  }
  event.setRealtime(true);
  monitor->logWithLevel(7, 23105,
                        "Event is not subject to real-time event count daily limit. Marking an "
                        "event as real-time. Event name, parameters",
                        eventNameForLog(name), parametersDescription(event.parameters()));
  return false;
}

APMEvent APMMeasurement::validatePurchaseEvent(APMEvent event) {
  if (event.name() != kEventInAppPurchase) return event;
  RawParameters parameters = rawParameters(event.parameters());
  parameters.insert_or_assign("validated", platform::plist::Value(std::int64_t{1}));
  if (APMAEU::isASRS(environment_.bundle.get())) {
    parameters.insert_or_assign("sandbox", platform::plist::Value(std::int64_t{1}));
  }
  auto validated = event.copyWithParameters(parameters);
  return validated ? std::move(*validated) : std::move(event);
}

// --- Session start and engagement ---

void APMMeasurement::evaluationTimeFromRawEvents(const std::vector<APMRawEventData>& rawEvents,
                                                 Bundle& bundle) {
  auto monitor = log();
  const bool sessionStart = std::any_of(
      rawEvents.begin(), rawEvents.end(),
      [](const APMRawEventData& data) { return data.rawEvent().name() == kEventSessionStart; });
  Error error;
  if (sessionStart) {
    if (audience_) {
      if (!audience_->clearEvaluationResultsForSessionScopedFilters()) return;
      for (const auto& attribute :
           apmProtoGetMessageArray<APMPBUserAttribute>(bundle, Bundle::kUserAttributes)) {
        if (!audience_->evaluateFiltersForUserProperty(attribute, nullptr, std::nullopt)) return;
      }
    }
    if (!database_->clearCurrentSessionCounts(&error)) {
      monitor->logWithLevel(1, 23185, "Failed to clear event session counts. Error", error);
      return;
    }
  }

  std::int64_t total = 0;
  for (const APMRawEventData& data : rawEvents) {
    const APMEvent& event = data.rawEvent();
    const auto time = int64Parameter(event, kEngagementTime);
    if (!time) {
      if (event.name() == kEventEngagement) {
        monitor->logWithLevel(1, 23165,
                              "User engagement event doesn't contain any user engagement time");
      }
      continue;
    }
    if (event.parameters().contains(kEfficientReporting)) continue;
    total += *time;
  }

  if (!updateUserEngagement(total, bundle, false)) return;
  if (sessionStart && !database_->deleteUserAttributeWithName(kSessionEngagement, &error)) {
    monitor->logWithLevel(1, 23188,
                          "Unable to delete session engagement property on session start. Error",
                          error);
    return;
  }
  updateUserEngagement(total, bundle, true);
}

bool APMMeasurement::updateUserEngagement(std::int64_t milliseconds, Bundle& bundle,
                                          bool sessionScoped) {
  auto monitor = log();
  if (milliseconds < 0) {
    monitor->logWithLevel(2, 23186, "User engagement time is negative.");
    return false;
  }
  if (milliseconds == 0) return true;
  const std::string_view name = sessionScoped ? kSessionEngagement : kLifetimeEngagement;
  Error error;
  auto stored = database_->userAttributeWithName(name, &error);
  if (!stored && error.code != 0) {
    monitor->logWithLevel(1, 23187, "Failed to query for user engagement user property. Name, error",
                          name, error);
    return false;
  }
  const std::int64_t previous = stored ? integerValue(stored->value()) : 0;
  const std::int64_t total =
      previous > std::numeric_limits<std::int64_t>::max() - milliseconds
          ? std::numeric_limits<std::int64_t>::max()
          : previous + milliseconds;
  const double now = environment_.clock->now();
  auto attribute =
      APMUserAttribute::initWithOrigin("auto", name, APMValue::initWithInt64(total), now);
  if (!attribute || !setUserPropertyInDatabaseOnWorkerQueue(*attribute)) return false;

  auto attributes = apmProtoGetMessageArray<APMPBUserAttribute>(bundle, Bundle::kUserAttributes);
  bool replaced = false;
  for (auto& existing : attributes) {
    if (apmProtoGetString(existing, APMPBUserAttribute::kName) != name) continue;
    apmProtoSetInt64(existing, APMPBUserAttribute::kIntValue, total);
    apmProtoSetInt64(existing, APMPBUserAttribute::kSetTimestampMillis, toMillis(now));
    replaced = true;
  }
  if (replaced) {
    std::vector<NANOObject> objects;
    objects.reserve(attributes.size());
    for (auto& existing : attributes) objects.emplace_back(NANOMessageBase(std::move(existing)));
    apmProtoSetArray(bundle, Bundle::kUserAttributes, objects);
  } else {
    apmProtoAddMessage(bundle, Bundle::kUserAttributes, attribute->protoUserAttribute());
  }
  return true;
}

// --- Consent ---

void APMMeasurement::handleAnalyticsStorageConsentTransitions(const Bundle& bundle,
                                                              AfterCommit& afterCommit) {
  const std::string signal = apmProtoGetString(bundle, Bundle::kConsentSignals).value_or("");
  const std::string previous =
      persistedConfig_.get(settings::previousBundledConsentSignals).value_or("");
  if (signal == previous) return;
  const bool wasDenied = isAnalyticsStorageDeniedSignal(previous);
  const bool isDenied = isAnalyticsStorageDeniedSignal(signal);
  Error error;
  if (!wasDenied && isDenied) {
    if (!database_->createEventsSnapshotTable(&error)) {
      log()->logWithLevel(4, 23266, "Unable to create table snapshot. Error", error);
    }
  } else if (wasDenied && !isDenied) {
    if (!database_->restoreFromEventsSnapshotTable(&error)) {
      log()->logWithLevel(4, 23267, "Unable to restore from table snapshot. Error", error);
    }
  }
  // Kept only with the snapshot committed: a signal remembered for a
  // rolled-back snapshot would never take it again.
  afterCommit.push_back([this, signal] {
    persistedConfig_.set(settings::previousBundledConsentSignals, signal);
  });
}

// --- Aggregates and audiences ---

std::optional<std::vector<APMEvent>> APMMeasurement::eventsAfterUpdatingEventAggregates(
    const std::vector<APMEvent>& events, AudienceTimestampsCache* cache,
    bool allowEventFilterEvaluation) {
  auto monitor = log();
  // Each name's row is read once and written once per run: a run is
  // mostly one name, and a statement per event would cost more than the
  // rest of the bundle. The audiences are given the counts as they grow.
  std::map<std::string, std::optional<APMEventAggregates>, std::less<>> rows;
  std::vector<std::string> order;
  std::set<std::string, std::less<>> newNames;
  std::vector<APMEvent> result;
  result.reserve(events.size());
  for (const APMEvent& event : events) {
    const std::string& name = event.name();
    auto row = rows.find(name);
    if (row == rows.end()) {
      Error error;
      auto stored = database_->eventAggregatesWithName(name, &error);
      if (!stored && error.code != 0) {
        monitor->logWithLevel(1, 23107, "Failed to query event aggregates. Name, error",
                              eventNameForLog(name), error);
        return std::nullopt;
      }
      if (!stored) newNames.insert(name);
      row = rows.emplace(name, std::move(stored)).first;
      order.push_back(name);
    }
    std::optional<APMEventAggregates>& aggregates = row->second;
    std::optional<APMEvent> counted;
    if (aggregates) {
      counted = event.copyWithPreviousTimestamp(aggregates->lastFireTimestamp());
      aggregates->incrementCurrentBundleCount();
      aggregates->incrementLifetimeCount();
      aggregates->incrementCurrentSessionCount();
      aggregates->setLastFireTimestamp(event.timestamp());
    } else {
      aggregates = APMEventAggregates::initWithName(name, 1, 1, 1, event.timestamp());
      if (!aggregates) {
        monitor->logWithLevel(1, 23108, "Failed to update event aggregates. Error",
                              apmErrorWithCode(1, "Invalid event name"));
        return std::nullopt;
      }
    }
    const APMEvent& evaluated = counted ? *counted : event;
    if (allowEventFilterEvaluation && audience_ &&
        !audience_->evaluateFiltersForEvent(evaluated, *aggregates, cache)) {
      return std::nullopt;
    }
    result.push_back(counted ? std::move(*counted) : event);
  }
  std::string uncounted;
  for (const std::string& name : order) {
    Error error;
    if (database_->updateEventAggregates(*rows.at(name), &error)) continue;
    // A name the table has no room for would fail every later attempt the
    // same way and hold back everything logged after it: the run goes out
    // without that name's counts.
    if (newNames.contains(name) && APMDatabase::isTableFullError(error)) {
      uncounted += (uncounted.empty() ? "" : ", ") + eventNameForLog(name);
      continue;
    }
    monitor->logWithLevel(1, 23108, "Failed to update event aggregates. Error", error);
    return std::nullopt;
  }
  if (!uncounted.empty()) {
    monitor->logWithLevel(4, 23280,
                          "Event aggregates table is full. Bundling without the aggregates of. "
                          "Event names",
                          uncounted);
  }
  return result;
}

// --- Sampling ---

std::optional<std::vector<APMPBEvent>> APMMeasurement::sampleEvents(std::vector<APMPBEvent> events,
                                                                    Error* error) {
  auto monitor = log();
  auto configuration = remoteConfigInstanceOrDefault();
  Error readError;
  auto all = database_->allEventAggregates(&readError);
  if (!all) {
    monitor->logWithLevel(1, 23157, "Unable to query all event aggregates for cache. error",
                          readError);
    if (error) *error = readError;
    return std::nullopt;
  }
  std::map<std::string, APMEventAggregates, std::less<>> rows;
  for (auto& aggregates : *all) rows.insert_or_assign(aggregates.name(), std::move(aggregates));
  std::set<std::string, std::less<>> touched;
  const double offset =
      static_cast<double>(configuration->get(remoteSettings::analyticsAccountTimeZoneOffsetMinutes)) *
      60;

  std::vector<APMPBEvent> kept;
  kept.reserve(events.size());
  for (APMPBEvent& event : events) {
    auto name = apmProtoGetString(event, APMPBEvent::kName);
    if (!name || name->empty()) {
      monitor->logWithLevel(2, 23155, "Dropping event at sampling. Event has no name");
      continue;
    }
    const double seconds =
        static_cast<double>(apmProtoGetInt64(event, APMPBEvent::kTimestampMillis)) / 1000;
    const std::int32_t day = samplingDay(seconds, offset);
    auto row = rows.find(*name);
    if (row == rows.end()) {
      auto fresh = APMEventAggregates::initWithName(*name, 0, 0, 0, 0);
      if (!fresh) {
        kept.push_back(std::move(event));
        continue;
      }
      row = rows.emplace(*name, std::move(*fresh)).first;
    }
    APMEventAggregates& aggregates = row->second;
    touched.insert(*name);

    if (!canEventBeSampled(event)) {
      aggregates.setLastBundledTimestamp(seconds);
      aggregates.setLastBundledDay(day);
      kept.push_back(std::move(event));
      continue;
    }
    const std::int32_t rate = configuration->samplingRateForEvent(*name);
    if (isEventBundledAfterRoll(rate)) {
      aggregates.setLastSamplingRate(rate);
      aggregates.setLastSampledComplexEventID(std::nullopt);
      aggregates.setLastBundledTimestamp(seconds);
      aggregates.setLastBundledDay(day);
      addSamplingRate(event, rate);
      kept.push_back(std::move(event));
      continue;
    }
    std::int32_t lastDay = aggregates.lastBundledDay();
    if (lastDay == 0) {
      lastDay = samplingDay(
          static_cast<double>(apmProtoGetInt64(event, APMPBEvent::kPreviousTimestampMillis)) / 1000,
          offset);
    }
    aggregates.setLastSamplingRate(rate);
    if (lastDay != day) {
      // The first event of its day is always kept, marked as such.
      aggregates.setLastBundledTimestamp(seconds);
      aggregates.setLastBundledDay(day);
      addSamplingRate(event, rate);
      if (!addIntegerParameter(event, kExemptFromSampling, 1)) {
        monitor->logWithLevel(2, 23158, "Failed to create exempt from sampling parameter");
      }
      aggregates.setLastExemptFromSampling(true);
      kept.push_back(std::move(event));
      continue;
    }
    if (auto complexEventID = int64Parameter(event, kComplexEventID)) {
      aggregates.setLastSampledComplexEventID(*complexEventID);
    }
  }

  // Only the rows of the bundle's events changed; the others would be
  // written back as they were read.
  for (const std::string& name : touched) {
    const APMEventAggregates& sampled = rows.at(name);
    auto stored = database_->eventAggregatesWithName(name, &readError);
    if (!stored) {
      if (readError.code == 0) continue;
      monitor->logWithLevel(1, 23151,
                            "Unable to query event aggregates to update database. Name, error",
                            eventNameForLog(name), readError);
      if (error) *error = readError;
      return std::nullopt;
    }
    if (sampled.lastBundledTimestamp() != 0) {
      stored->setLastBundledTimestamp(sampled.lastBundledTimestamp());
    }
    stored->setLastSamplingRate(sampled.lastSamplingRate());
    stored->setLastSampledComplexEventID(sampled.lastSampledComplexEventID());
    stored->setLastExemptFromSampling(sampled.lastExemptFromSampling());
    stored->setLastBundledDay(sampled.lastBundledDay());
    if (!database_->updateEventAggregates(*stored, &readError)) {
      monitor->logWithLevel(1, 23152,
                            "Failed to update event aggregates after removing removing events due "
                            "to sampling. Error",
                            readError);
      if (error) *error = readError;
      return std::nullopt;
    }
  }
  return kept;
}

bool APMMeasurement::canEventBeSampled(const APMPBEvent& event) {
  auto configuration = remoteConfigInstanceOrDefault();
  if (!configuration->get(remoteSettings::isEventSamplingEnabled)) return false;
  const std::string name = apmProtoGetString(event, APMPBEvent::kName).value_or("");
  if (!configuration->eventHasSamplingRate(name)) return false;
  if (configuration->samplingRateForEvent(name) <= 1) {
    log()->logWithLevel(5, 23154, "Invalid sampling rate provided");
    return false;
  }
  return true;
}

bool APMMeasurement::isEventBundledAfterRoll(std::int32_t rate) {
  if (rate <= 1) return true;
  return environment_.random->uniform(static_cast<std::uint64_t>(rate)) == 0;
}

// --- Bundle fields ---

bool APMMeasurement::updateAppMetadataForBundle(Bundle& bundle, double start, double end) {
  auto monitor = log();
  Error error;
  auto metadata = database_->queryAppMetadata(&error);
  if (!metadata) {
    monitor->logWithLevel(1, 23111, "Unable to fetch app metadata for bundling events. Error",
                          error);
    return false;
  }
  const std::int64_t previousStart = toMillis(metadata->lastBundleStartTimestamp());
  const std::int64_t previousEnd = toMillis(metadata->lastBundleEndTimestamp());
  if (previousEnd > 0) apmProtoSetInt64(bundle, Bundle::kPreviousBundleEndTimestampMillis, previousEnd);
  if (previousStart > 0) {
    apmProtoSetInt64(bundle, Bundle::kPreviousBundleStartTimestampMillis, previousStart);
  } else if (previousEnd > 0) {
    apmProtoSetInt64(bundle, Bundle::kPreviousBundleStartTimestampMillis, previousEnd);
  }
  metadata->incrementLastBundleIndex();
  metadata->setLastBundleStartTimestamp(start);
  metadata->setLastBundleEndTimestamp(end);
  apmProtoSetInt32(bundle, Bundle::kBundleSequentialIndex, metadata->lastBundleIndex());
  if (!database_->updateAppMetadata(*metadata, &error)) {
    monitor->logWithLevel(1, 23112, "Unable to update the app metadata. Error", error);
    return false;
  }
  return true;
}

void APMMeasurement::addBundleMetadataIntoBundle(Bundle& bundle, double start, double end,
                                                 AfterCommit& afterCommit) {
  auto configuration = remoteConfigInstanceOrDefault();
  if (auto experiments = configuration->experimentIDs(); !experiments.empty()) {
    std::vector<NANOObject> ids;
    ids.reserve(experiments.size());
    for (std::uint64_t id : experiments) ids.emplace_back(NANONumber(static_cast<std::uint32_t>(id)));
    apmProtoSetArray(bundle, Bundle::kExperimentIds, ids);
  }
  const double samplePeriod = configuration->get(remoteSettings::monitoringSamplePeriod);
  const double lastSampled = persistedConfig_.get(settings::lastMonitorDataSampledTimestamp);
  if (auto health = log()->monitoringDataForDispatch(samplePeriod, lastSampled);
      health && !health->empty()) {
    apmProtoSetString(bundle, Bundle::kHealthMonitorData, *health);
    const double now = environment_.clock->now();
    afterCommit.push_back(
        [this, now] { persistedConfig_.set(settings::lastMonitorDataSampledTimestamp, now); });
  }
  if (const std::int64_t version = configuration->version(); version >= 0) {
    apmProtoSetInt64(bundle, Bundle::kConfigVersion, version);
  }
  if (auto appID = apmProtoGetString(bundle, Bundle::kAppId); !appID || appID->empty()) {
    auto identity = this->identity();
    std::optional<std::string> fallback =
        identity ? std::optional<std::string>(identity->appID())
                 : (environment_.bundle ? environment_.bundle->bundleIdentifier() : std::nullopt);
    if (fallback) apmProtoSetString(bundle, Bundle::kAppId, *fallback);
  }
  apmProtoSetInt64(bundle, Bundle::kStartTimestampMillis, toMillis(start));
  apmProtoSetInt64(bundle, Bundle::kEndTimestampMillis, toMillis(end));
}

bool APMMeasurement::deleteConsumedRawEvents(std::int64_t lastRowID, std::int64_t fingerprint) {
  auto monitor = log();
  Error error;
  if (!database_->deleteRawEventsWithMaxRowID(lastRowID, &error)) {
    monitor->logWithLevel(1, 23119, "Unable to delete raw events. RowID, error", lastRowID, error);
    return false;
  }
  auto remains = database_->containsRawEventWithMetadataFingerprint(fingerprint, &error);
  if (!remains) {
    monitor->logWithLevel(1, 23120, "Unable to query existence of raw event. Metadata, error",
                          fingerprint, error);
    return false;
  }
  if (!*remains && !database_->deleteRawEventMetadataWithMetadataFingerprint(fingerprint, &error)) {
    monitor->logWithLevel(1, 23121, "Unable to delete raw event metadata. Metadata, error",
                          fingerprint, error);
    return false;
  }
  return true;
}

}  // namespace measurement
