/*
 * Turns the configured audience definitions into stored filters, evaluates those filters against
 * events and user properties, and prepares the results for bundles. Definitions arrive through
 * updateAudiences, which replaces all stored filters with translated and serialized copies.
 * Evaluation looks the filters up by event or property name, runs them through the shared template
 * evaluateFilters, and writes the changed results back in one batch, one result per audience.
 * Bundling and the start of a session then read and rewrite those same results. The database holds
 * all lasting state, while a timestamps cache can be shared by several evaluations. Database
 * failures are logged and reported to the caller, whereas a single bad definition or filter is
 * logged and skipped.
 */
#include "measurement/config/APMAudience.h"

#include "measurement/config/APMAudienceFilters.h"

#include "measurement/engine/ConfigSettings.h"

#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/FoundationHooks.h"

#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/NANOMessage.h"

#include <cassert>
#include <map>
#include <string>
#include <utility>

namespace measurement {

namespace {

void log(std::int64_t level, std::int64_t code, std::string_view message,
         const LogContexts& contexts = {}) {
  currentMonitor()->logWithLevel(level, code, message, contexts);
}

// An absent field reads as false, so a filter that leaves out its session, dynamic or sequence
// switch is treated as not having that trait.
bool flag(const NANOMessageBase& message, std::int32_t field) {
  return apmProtoHasField(message, field) && apmProtoGetBool(message, field);
}

// Replaces a public name by its internal one where the table has it.
void translate(NANOMessageBase& message, std::int32_t field, const NameMap& table) {
  auto name = apmProtoGetString(message, field);
  if (!name) return;
  // A name the table does not know stays as it is, so custom names pass through unchanged.
  if (auto it = table.find(*name); it != table.end()) apmProtoSetString(message, field, it->second);
}

// Gives the log a short form of a refused audience: its ID and the number of its filters, not
// their contents.
LogContext describe(const APMPBAudience& audience) {
  return LogContext::object(
      "APMPBAudience",
      "{id: " + std::to_string(apmProtoGetInt32(audience, APMPBAudience::kAudienceId)) +
          ", event filters: " +
          std::to_string(apmProtoGetMessageArray<APMPBEventFilter>(audience, APMPBAudience::kEventFilters).size()) +
          ", property filters: " +
          std::to_string(
              apmProtoGetMessageArray<APMPBPropertyFilter>(audience, APMPBAudience::kPropertyFilters).size()) +
          "}");
}

// What differs between evaluating an event and evaluating a user property.
template <class Filter, class Message>
struct Evaluation {
  // Used in log lines only. It is a view, so the owner of the text must outlive the call to
  // evaluateFilters.
  std::string_view name;
  std::int64_t resultReadCode;
  std::int64_t resultWriteCode;
  std::int64_t undecodableCode;
  std::string_view resultReadText;
  std::string_view resultWriteText;
  std::string_view undecodableText;
  // An empty answer means the filter could not be decided; the stored result and the timestamps
  // are then left as they are.
  std::function<std::optional<bool>(const Message&)> evaluate;
  // The result stored after a definite evaluation, given the one held.
  std::function<bool(const Filter&, bool result, bool currentTrue)> storedResult;
  // The time recorded for a filter whose evaluation came out true; a false outcome records none.
  double timestamp;
};

// Works through the filters in order and collects one new result per audience in memory, then
// writes them together at the end. A failed read or write returns false; a filter that cannot be
// decoded or decided is passed over and does not make the call fail.
template <class Filter, class Message>
bool evaluateFilters(APMDatabase& database, const std::vector<Filter>& filters,
                     APMAudienceTimestampsCache* givenCache,
                     const Evaluation<Filter, Message>& evaluation) {
  // Without a cache from the caller, timestamps are gathered for this call alone, starting from
  // those of the stored results.
  APMAudienceTimestampsCache ownCache;
  APMAudienceTimestampsCache& cache = givenCache ? *givenCache : ownCache;
  // Two maps keep several filters of one audience consistent: this one holds results already
  // changed in this call, the next one holds what the database answered, including the answer that
  // nothing is stored, so no audience is queried twice.
  std::map<std::int32_t, APMFilterResult> updated;
  std::map<std::int32_t, std::optional<APMFilterResult>> read;

  for (const Filter& filter : filters) {
    // An ID without a bit can hold no result.
    if (!hasFilterBit(filter.filterID())) continue;
    const std::int32_t audienceID = filter.audienceID();
    std::optional<APMFilterResult> current;
    // The changed result has to win over the one read. If filters 0 and 1 of audience 7 both turn
    // true, the second must build on the result that already holds bit 0; starting again from the
    // database copy would lose it.
    if (auto it = updated.find(audienceID); it != updated.end()) {
      current = it->second;
    } else if (auto known = read.find(audienceID); known != read.end()) {
      current = known->second;
    } else {
      Error error;
      current = database.filterResultForAudienceID(audienceID, &error);
      // An empty answer with an untouched error means the audience has no result yet, which is a
      // normal start. Only an empty answer with an error set is a failed read.
      if (!current && error != Error{}) {
        log(1, evaluation.resultReadCode, evaluation.resultReadText, {evaluation.name, error});
        // Nothing has been written at this point, so giving up here also drops the changes
        // collected for earlier filters.
        return false;
      }
      read.emplace(audienceID, current);
    }

    const bool currentTrue = APMAudience::isFilterResult(current, filter.filterID());
    // A plain filter, once true, stays true.
    if (currentTrue && !filter.isDynamic() && !filter.isSequence() && !filter.isSessionScoped()) {
      // Skipping here saves decoding and evaluating a filter whose outcome could not change.
      // Dynamic, sequence and session-scoped filters go on even when true, because their
      // timestamps or their result may still change.
      continue;
    }
    std::optional<Message> message;
    // Empty data is treated like corrupt data: updateAudiences stores empty bytes when a filter
    // could not be serialized, and such a filter is reported here and skipped.
    if (!filter.data().empty()) message = Message::initWithBuffer(filter.data());
    if (!message) {
      log(1, evaluation.undecodableCode, evaluation.undecodableText,
          {evaluation.name, filter.filterID(), audienceID, filter.isDynamic()});
      continue;
    }
    auto result = evaluation.evaluate(*message);
    if (!result) continue;

    // Must come before the new timestamp is added and the result is rebuilt. updatedFilterResult
    // takes timestamps from the cache and not from the current result, so timestamps stored
    // earlier would be missing from the rewritten result if the cache had not been given them
    // first.
    cache.populateCachedTimestamps(current, audienceID);
    if (*result) cache.addEvaluationTimestamp(filter, evaluation.timestamp);
    // The stored value can differ from the fresh one: an event filter that was true and now
    // evaluates to false is stored as true.
    const bool stored = evaluation.storedResult(filter, *result, currentTrue);
    // Replacing the earlier entry loses nothing, because the new result was built from `current`,
    // which is that entry when there is one.
    updated.insert_or_assign(audienceID, APMAudience::updatedFilterResult(filter.filterID(), audienceID,
                                                                          current, stored, cache));
  }

  // Reached with no matching filters, or with none that needed a change; both count as success and
  // cause no write.
  if (updated.empty()) return true;
  std::vector<APMFilterResult> results;
  results.reserve(updated.size());
  for (auto& [audienceID, result] : updated) results.push_back(std::move(result));
  Error error;
  if (!database.updateFilterResults(results, &error)) {
    log(1, evaluation.resultWriteCode, evaluation.resultWriteText, {evaluation.name, error});
    return false;
  }
  return true;
}

}  // namespace

APMAudience::APMAudience(std::shared_ptr<APMDatabase> database, Configuration configuration)
    : database_(std::move(database)), configuration_(std::move(configuration)) {
  assert(database_);
}

// Asks the given source first and falls back to the database's configuration when there is no
// source or it answers null. It is asked on each call, so a replaced configuration is seen by the
// next one. Callers use the answer without a null check.
std::shared_ptr<RemoteConfig> APMAudience::configuration() const {
  if (configuration_) {
    if (auto configuration = configuration_()) return configuration;
  }
  return database_->configuration();
}

// --- Definitions ---

bool APMAudience::updateAudiences(const std::vector<APMPBAudience>& audiences) {
  auto config = configuration();
  const std::int32_t maxAudiences = config->get(remoteSettings::maxAudienceCount);
  if (audiences.size() > static_cast<std::size_t>(maxAudiences)) {
    log(2, 6008, "Configuration contains too many audiences. Audiences will not be saved. Audience count",
        {audiences.size()});
    // True means that no database step failed, not that anything was saved: the filters stored
    // before stay in force.
    return true;
  }

  // IDs accepted so far. Each later definition is validated against them, and the clean-up of old
  // results keeps the results of these audiences.
  std::set<std::int32_t> accepted;
  std::vector<APMEventFilter> eventFilters;
  std::vector<APMPropertyFilter> propertyFilters;
  for (const APMPBAudience& audience : audiences) {
    Error error;
    if (!validateAudienceDefinition(audience, accepted, *config, &error)) {
      log(2, 6009, "Audience definition is invalid. Audience will not be saved. Audience, error",
          {describe(audience), error});
      // Leaves out this audience alone. Since all stored filters are replaced below, filters it
      // had from an earlier configuration disappear too.
      continue;
    }
    const std::int32_t audienceID = apmProtoGetInt32(audience, APMPBAudience::kAudienceId);
    accepted.insert(audienceID);

    // Works on a copy, so the caller's definition keeps its public names. Names are translated
    // before the filter is serialized, so that the name used for the lookup and the one inside the
    // stored bytes agree.
    for (auto filter : apmProtoGetMessageArray<APMPBEventFilter>(audience, APMPBAudience::kEventFilters)) {
      translate(filter, APMPBEventFilter::kEventName, sharedEventNameMap());
      // The parameter filters are taken out, the field is cleared, and each is added back in its
      // old order with its name translated. Without the clearing, the filter would hold both the
      // old and the translated entries.
      auto parameters = apmProtoGetMessageArray<APMPBFilter>(filter, APMPBEventFilter::kFilters);
      apmProtoClearField(filter, APMPBEventFilter::kFilters);
      for (auto& parameter : parameters) {
        translate(parameter, APMPBFilter::kParamName, sharedParameterShortNameMap());
        apmProtoAddMessage(filter, APMPBEventFilter::kFilters, std::move(parameter));
      }
      // A missing event name is stored as an empty string and a failed serialization as empty
      // bytes, so the filter is still saved; evaluateFilters reports empty bytes when it meets
      // them.
      eventFilters.emplace_back(audienceID, apmProtoGetInt32(filter, APMPBEventFilter::kFilterId),
                                apmProtoGetString(filter, APMPBEventFilter::kEventName).value_or(""),
                                filter.protoBuffer().value_or(std::vector<std::uint8_t>{}),
                                flag(filter, APMPBEventFilter::kSessionScoped),
                                flag(filter, APMPBEventFilter::kDynamic), flag(filter, APMPBEventFilter::kSequence));
    }
    for (auto filter :
         apmProtoGetMessageArray<APMPBPropertyFilter>(audience, APMPBAudience::kPropertyFilters)) {
      translate(filter, APMPBPropertyFilter::kPropertyName, userPropertyShortNameMap());
      propertyFilters.emplace_back(audienceID, apmProtoGetInt32(filter, APMPBPropertyFilter::kFilterId),
                                   apmProtoGetString(filter, APMPBPropertyFilter::kPropertyName).value_or(""),
                                   filter.protoBuffer().value_or(std::vector<std::uint8_t>{}),
                                   flag(filter, APMPBPropertyFilter::kSessionScoped),
                                   flag(filter, APMPBPropertyFilter::kDynamic),
                                   flag(filter, APMPBPropertyFilter::kSequence));
    }
  }

  // Runs before any filter is deleted, so that a failure here leaves the stored definitions
  // untouched.
  if (!maybeDeleteStaleFilterResults(accepted)) return false;

  Error error;
  // Definitions are replaced as a whole rather than merged. An empty audience list therefore
  // passes both deletions, skips both writes and leaves no filters behind.
  if (!database_->deleteAllEventFilters(&error)) {
    log(1, 6010, "Unable to delete existing Audience event filters. Audiences will not be saved. Error", {error});
    return false;
  }
  if (!database_->deleteAllPropertyFilters(&error)) {
    log(1, 6011, "Unable to delete existing Audience user property filters. Audiences will not be saved. Error",
        {error});
    return false;
  }
  if (!eventFilters.empty() && !database_->updateEventFilters(eventFilters, &error)) {
    log(1, 6012, "Unable to save Audience event filters. Audiences will not be saved. Error", {error});
    return false;
  }
  if (!propertyFilters.empty() && !database_->updatePropertyFilters(propertyFilters, &error)) {
    log(1, 6013, "Unable to save Audience user property filters. Audiences will not be saved. Error", {error});
    return false;
  }
  return true;
}

// Removes results of audiences that no longer exist, but only once the number of results exceeds
// the configured limit. Returns true when there was nothing to remove, and false when a database
// step failed, which makes updateAudiences stop.
bool APMAudience::maybeDeleteStaleFilterResults(const std::set<std::int32_t>& acceptedAudienceIDs) {
  Error error;
  auto results = database_->allFilterResults(&error);
  if (!results) {
    log(1, 6015, "Unable to query Audience filter results. Audiences will not be saved. Error", {error});
    return false;
  }
  const std::int32_t maxResults = configuration()->get(remoteSettings::maxFilterResultCount);
  // A negative limit counts as 0; cast directly to an unsigned size it would become a huge number
  // and the clean-up would not run. With a limit of 100, 100 results are all kept and the 101st
  // starts the clean-up.
  if (results->size() <= static_cast<std::size_t>(std::max(maxResults, 0))) return true;
  log(3, 6016,
      "Too many Audience filter results. Deleting filter results for deleted Audiences. Filter result count, max "
      "filter result count",
      {results->size(), maxResults});

  auto stored = database_->allAudienceIDs(&error);
  if (!stored) {
    log(1, 6017, "Unable to query current Audience IDs. Audiences will not be saved. Error", {error});
    return false;
  }
  const std::set<std::int32_t> storedIDs(stored->begin(), stored->end());
  std::vector<APMFilterResult> stale;
  for (const auto& [audienceID, result] : *results) {
    // A result is stale when its audience is neither listed by the database nor accepted now. With
    // stored IDs 1 and 2, accepted IDs 2 and 3, and results for 1, 2 and 4, only the result of 4
    // goes; audience 1 is still listed, so its result outlives this update.
    if (!storedIDs.contains(audienceID) && !acceptedAudienceIDs.contains(audienceID)) stale.push_back(result);
  }
  if (!stale.empty() && !database_->deleteFilterResults(stale, &error)) {
    log(1, 6018, "Unable to delete stale Audience filter results. Audiences will not be saved. Error", {error});
    return false;
  }
  return true;
}

// --- Evaluation ---

bool APMAudience::evaluateFiltersForEvent(const APMEvent& event, const APMEventAggregates& aggregates,
                                          AudienceTimestampsCache* cache) {
  // The cast gives null for a null cache and for one of another kind; the evaluation then uses a
  // cache of its own.
  return evaluateFiltersForEventName(event.name(), event.parameters(), aggregates, event.timestamp(),
                                     dynamic_cast<APMAudienceTimestampsCache*>(cache));
}

bool APMAudience::evaluateFiltersForEventName(std::string_view eventName, const APMParameters& parameters,
                                              const APMEventAggregates& aggregates, double eventTimestamp,
                                              APMAudienceTimestampsCache* cache) {
  Error error;
  // An empty optional is a failed query, while an empty list means that no filter watches this
  // event and leads to success.
  auto filters = database_->eventFiltersForEventName(eventName, &error);
  if (!filters) {
    log(1, 6000, "Unable to query event filters for event. Event will not be evaluated. Event name, error",
        {eventName, error});
    return false;
  }
  Evaluation<APMEventFilter, APMPBEventFilter> evaluation{
      .name = eventName,
      .resultReadCode = 6001,
      .resultWriteCode = 6003,
      .undecodableCode = 6035,
      .resultReadText =
          "Unable to query filter result for audience. Event will not be evaluated. Event name, error",
      .resultWriteText =
          "Unable to save updated Audience filter results. Event will not be evaluated. Event name, error",
      .undecodableText = "Event filter contains no data or corrupt data. Event will not be evaluated. Event "
                         "name, filter ID, audience ID, dynamic",
      .evaluate =
          [&](const APMPBEventFilter& filter) {
            // Captures by reference are enough here, because the evaluation is finished before
            // this method returns.
            return evaluateEventFilter(filter, eventName, parameters, aggregates);
          },
      // Event filter results never turn false by evaluation.
      .storedResult = [](const APMEventFilter&, bool result, bool currentTrue) { return result || currentTrue; },
      .timestamp = eventTimestamp,
  };
  return evaluateFilters(*database_, *filters, cache, evaluation);
}

bool APMAudience::evaluateFiltersForUserProperty(const APMPBUserAttribute& userAttribute,
                                                 AudienceTimestampsCache* cache,
                                                 std::optional<double> evaluationTime) {
  // A cache not made by makeTimestampsCache's type becomes null here as well, which is the same as
  // passing none.
  return evaluateFiltersForNanoUserProperty(userAttribute, dynamic_cast<APMAudienceTimestampsCache*>(cache),
                                            evaluationTime);
}

bool APMAudience::evaluateFiltersForNanoUserProperty(const APMPBUserAttribute& userAttribute,
                                                     APMAudienceTimestampsCache* cache,
                                                     std::optional<double> evaluationTime) {
  std::optional<APMValue> value;
  // The first field present decides, in the order string, double, integer. A string field that is
  // present but yields no text does not fall through to the numbers; the property then has no
  // value and is refused below.
  if (apmProtoHasField(userAttribute, APMPBUserAttribute::kStringValue)) {
    if (auto text = apmProtoGetString(userAttribute, APMPBUserAttribute::kStringValue)) {
      value = APMValue::initWithString(std::string(*text));
    }
  } else if (apmProtoHasField(userAttribute, APMPBUserAttribute::kDoubleValue)) {
    value = APMValue::initWithDouble(apmProtoGetDouble(userAttribute, APMPBUserAttribute::kDoubleValue));
  } else if (apmProtoHasField(userAttribute, APMPBUserAttribute::kIntValue)) {
    value = APMValue::initWithInt64(apmProtoGetInt64(userAttribute, APMPBUserAttribute::kIntValue));
  }
  // Milliseconds become seconds with the fraction kept: 1500 gives 1.5.
  const double setTime =
      static_cast<double>(apmProtoGetInt64(userAttribute, APMPBUserAttribute::kSetTimestampMillis)) / 1000.0;
  std::optional<APMUserAttribute> property;
  if (value) {
    property = APMUserAttribute::initWithOrigin(
        "", apmProtoGetString(userAttribute, APMPBUserAttribute::kName).value_or(""), *value, setTime);
  }
  if (!property) {
    log(2, 6039, "Could not convert user property from nano format.");
    return false;
  }
  // The property keeps its own set time; a given evaluation time changes only the timestamp
  // recorded for filters that come out true.
  return evaluateFiltersForUserProperty(*property, cache, evaluationTime.value_or(setTime));
}

bool APMAudience::evaluateFiltersForUserProperty(const APMUserAttribute& property,
                                                 APMAudienceTimestampsCache* cache, double evaluationTimestamp) {
  Error error;
  auto filters = database_->propertyFiltersForPropertyName(property.name(), &error);
  if (!filters) {
    log(1, 6004,
        "Unable to query property filters for property. Property will not be evaluated. Property name, error",
        {property.name(), error});
    return false;
  }
  Evaluation<APMPropertyFilter, APMPBPropertyFilter> evaluation{
      .name = property.name(),
      .resultReadCode = 6005,
      .resultWriteCode = 6007,
      .undecodableCode = 6036,
      .resultReadText =
          "Unable to query filter result for audience. Property will not be evaluated. Property name, error",
      .resultWriteText = "Unable to save updated Audience filter results. User property will not be evaluated. "
                         "User property name, error",
      .undecodableText = "User property filter contains no data or corrupt data. User property will not be "
                         "evaluated. User property name, filter ID, audience ID, dynamic",
      .evaluate = [&](const APMPBPropertyFilter& filter) { return evaluatePropertyFilter(filter, property); },
      // Only a dynamic filter that is not session-scoped follows the
      // property back to false.
      .storedResult =
          [](const APMPropertyFilter& filter, bool result, bool currentTrue) {
            // Example with a stored true and a fresh false: a dynamic filter becomes false, while
            // one that is dynamic and session-scoped stays true, as does a sequence filter that is
            // not dynamic.
            if (result || (filter.isDynamic() && !filter.isSessionScoped())) return result;
            return currentTrue;
          },
      .timestamp = evaluationTimestamp,
  };
  return evaluateFilters(*database_, *filters, cache, evaluation);
}

// --- Bundling and sessions ---

std::optional<std::vector<APMPBAudienceLeafFilterResult>> APMAudience::resultsForBundling(Error* error) {
  // Builds one leaf for each audience with something to send and writes the matching results back
  // before returning. An empty list is a success with nothing to send; an empty optional is a
  // database failure, copied to `error` when the caller gave one.
  Error failure;
  auto stored = database_->allFilterResults(&failure);
  if (!stored) {
    log(1, 6019, "Unable to query Audience filter results. Audience results will not be bundled. Error",
        {failure});
    if (error) *error = failure;
    return std::nullopt;
  }
  std::vector<APMPBAudienceLeafFilterResult> leaves;
  std::vector<APMFilterResult> sent;
  for (const auto& [audienceID, result] : *stored) {
    BundleSkip skip = BundleSkip::None;
    auto bundled = bundledAudience(result, &skip);
    // An audience without usable current data is logged with its reason and left out; the others
    // are still bundled, and its stored result is not rewritten.
    if (!bundled) {
      if (skip == BundleSkip::NoCurrentData) {
        log(2, 6020, "Current result data is nil. Audience result will not be bundled. Audience ID", {audienceID});
      } else {
        log(2, 6021, "Current result status is 0. Audience result will not be bundled. Audience ID", {audienceID});
      }
      continue;
    }
    // The leaf is made before the stored form is moved out of `bundled` on the next line.
    leaves.push_back(bundled->leafFilterResult());
    sent.push_back(std::move(bundled->stored));
  }
  // The leaves are handed out only after this write succeeds, so a failure cannot leave the caller
  // with results whose stored state was not updated.
  if (!sent.empty() && !database_->updateFilterResults(sent, &failure)) {
    log(1, 6022, "Unable to save updated Audience filter results. Audience results will not be bundled. Error",
        {failure});
    if (error) *error = failure;
    return std::nullopt;
  }
  return leaves;
}

// Pairs the session-scoped filter IDs of each audience with its stored result and lets
// clearedAtSessionStart choose between storing a reduced result, deleting it, or leaving it alone.
// Both lists are complete before the first write, so a failed query changes nothing.
bool APMAudience::clearEvaluationResultsForSessionScopedFilters() {
  Error error;
  auto scoped = database_->allSessionScopedFilters(&error);
  if (!scoped) {
    log(1, 6040, "Unable to query all session scoped filters. Session scoped results will not be cleared. Error",
        {error});
    return false;
  }
  auto stored = database_->allFilterResults(&error);
  if (!stored) {
    log(1, 6041, "Unable to query all filter results. Session scoped results will not be cleared. Error", {error});
    return false;
  }
  std::vector<APMFilterResult> toStore;
  std::vector<APMFilterResult> toDelete;
  for (const auto& [audienceID, filterIDs] : *scoped) {
    auto result = stored->find(audienceID);
    // An audience that was not evaluated yet has nothing to clear.
    if (result == stored->end()) continue;
    auto clearing = clearedAtSessionStart(result->second, filterIDs);
    // The cleared result is read only for the Store action, which must carry one.
    if (clearing.action == SessionClearing::Action::Store) toStore.push_back(std::move(*clearing.result));
    if (clearing.action == SessionClearing::Action::Delete) toDelete.push_back(result->second);
  }
  if (!toDelete.empty() && !database_->deleteFilterResults(toDelete, &error)) {
    log(1, 6042, "Unable to delete filter results. Session scoped results will not be cleared. Error", {error});
    return false;
  }
  if (!toStore.empty() && !database_->updateFilterResults(toStore, &error)) {
    log(2, 6043, "Unable to update filter results. Session scoped results will not be cleared. Error", {error});
    return false;
  }
  return true;
}

// The caller can pass the same cache to several evaluations, so that timestamps added by one are
// available to the next.
std::unique_ptr<AudienceTimestampsCache> APMAudience::makeTimestampsCache() {
  return std::make_unique<APMAudienceTimestampsCache>();
}

// --- Class methods ---

bool APMAudience::isFilterResult(const std::optional<APMFilterResult>& result, std::int32_t filterID) {
  // No result, empty data and data that cannot be decoded all read as false, so evaluateFilters
  // does not skip the filter as already true.
  if (!result || result->currentResults().empty()) return false;
  auto data = AudienceResultData::decode(result->currentResults());
  if (!data) return false;
  // Both arrays are needed to read a filter's bit, so a result lacking either one is logged and
  // reads as false.
  if (data->status.empty() || data->results.empty()) {
    log(2, 6023,
        "Audience filter result is non-nil and is missing status or results array. Audience result will not be "
        "bundled. Audience ID, result data",
        {result->audienceID(),
         LogContext::object("APMPBResultData", std::to_string(data->status.size()) + " status words, " +
                                                   std::to_string(data->results.size()) + " result words")});
    return false;
  }
  return isFilterTrue(*data, filterID);
}

APMFilterResult APMAudience::updatedFilterResult(std::int32_t filterID, std::int32_t audienceID,
                                                 const std::optional<APMFilterResult>& current,
                                                 bool newEvaluationResult, const APMAudienceTimestampsCache& cache) {
  // Starts from empty data, which is also what remains when the current result is absent or cannot
  // be decoded; the new result then holds just this filter.
  AudienceResultData next;
  if (current && !current->currentResults().empty()) {
    if (auto data = AudienceResultData::decode(current->currentResults())) {
      // Only the status and result words are carried over; the timestamps are left out on purpose,
      // since the cache supplies them below.
      next.status = std::move(data->status);
      next.results = std::move(data->results);
    }
  }
  setFilterResult(next, filterID, newEvaluationResult);
  // The cache must already hold this audience's earlier timestamps, as what it returns is written
  // as the complete set.
  next.dynamicTimestamps = cache.dynamicTimestampsForAudienceID(audienceID);
  if (auto sequence = cache.sequenceTimestampsForAudienceID(audienceID)) next.sequenceTimestamps = std::move(*sequence);
  // Evaluation changes the current results alone; the previous results pass through unchanged, or
  // are empty for an audience without a stored result.
  return APMFilterResult(audienceID, next.encode(), current ? current->previousResults() : std::vector<std::uint8_t>{});
}

// --- Services ---

std::shared_ptr<Audience> AudienceConfigurationServices::makeAudience(std::shared_ptr<APMDatabase> database) {
  // The constructor requires a database, so without one no audience object is made and the caller
  // gets null.
  if (!database) return nullptr;
  return std::make_shared<APMAudience>(std::move(database));
}

}  // namespace measurement
