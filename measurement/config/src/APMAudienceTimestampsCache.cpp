/*
 * Collects, for each audience, when its dynamic, session-scoped and sequence filters were
 * evaluated, and returns the times as whole seconds in the form the result data uses. An audience
 * is first seeded from its stored result and then takes new timestamps. Seeding has to come before
 * adding, because stored values overwrite those already held. Dynamic filters keep only their
 * latest time, while sequence filters keep a list in a cache of their own per audience.
 */
#include "measurement/config/APMAudienceTimestampsCache.h"

#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/FoundationHooks.h"

#include <algorithm>

namespace measurement {

// --- APMSequenceTimestampsCache ---

std::optional<std::vector<double>> APMSequenceTimestampsCache::sequenceTimestampsForFilterID(
    std::int32_t filterID) const {
  auto it = timestamps_.find(filterID);
  if (it == timestamps_.end()) return std::nullopt;
  return it->second;
}

// Appends to the filter's list unless the time falls in the same whole second as the last one:
// after 10.2, 10.9 is dropped and 11.0 is added. An older time is logged but still added.
void APMSequenceTimestampsCache::addEventFilterTimestamp(double timestamp, std::int32_t filterID) {
  auto& list = timestamps_[filterID];
  if (!list.empty()) {
    if (wholeSeconds(list.back()) == wholeSeconds(timestamp)) return;
    if (timestamp < list.back()) {
      currentMonitor()->logWithLevel(
          5, 42000, "Adding a sequence timestamp less than the last added timestamp");
    }
  }
  list.push_back(timestamp);
}

// Replaces the whole list, so a property filter holds one timestamp at most, even when the new one
// is older.
void APMSequenceTimestampsCache::setUserPropertyTimestamp(double timestamp, std::int32_t filterID) {
  auto& list = timestamps_[filterID];
  if (!list.empty() && timestamp < list.back()) {
    currentMonitor()->logWithLevel(5, 42001,
                                   "Setting a sequence timestamp less than the last set timestamp");
  }
  list.assign(1, timestamp);
}

std::vector<SequenceFilterTimestamps> APMSequenceTimestampsCache::sequenceFilterResultTimestamps()
    const {
  std::vector<SequenceFilterTimestamps> entries;
  entries.reserve(timestamps_.size());
  for (const auto& [filterID, list] : timestamps_) {
    SequenceFilterTimestamps entry{filterID, {}};
    entry.evalTimestamps.reserve(list.size());
    for (double timestamp : list) entry.evalTimestamps.push_back(wholeSeconds(timestamp));
    // Older times may have been appended after newer ones, so the list is put in ascending order
    // here. Seeding relies on this when it takes the last stored value as the latest.
    std::sort(entry.evalTimestamps.begin(), entry.evalTimestamps.end());
    entries.push_back(std::move(entry));
  }
  return entries;
}

// --- APMAudienceTimestampsCache ---

void APMAudienceTimestampsCache::populateCachedTimestamps(
    const std::optional<APMFilterResult>& result, std::int32_t audienceID) {
  // Seeds an audience once. It is marked even when there is no result or the bytes cannot be
  // decoded, so a later call with data changes nothing.
  if (!populated_.insert(audienceID).second) return;
  std::optional<AudienceResultData> data;
  if (result) data = AudienceResultData::decode(result->currentResults());
  // Both entries are made before the data is checked, so a seeded audience without data yields an
  // empty sequence list instead of nullopt.
  auto& dynamic = dynamic_[audienceID];
  auto& sequence = sequenceCache(audienceID);
  if (!data) return;
  for (const auto& entry : data->dynamicTimestamps) {
    dynamic.insert_or_assign(entry.filterID, static_cast<double>(entry.timestamp));
  }
  for (const auto& entry : data->sequenceTimestamps) {
    if (entry.evalTimestamps.empty()) continue;
    // Only the last stored time is carried over: a stored {100, 200} starts the list as {200}.
    sequence.setUserPropertyTimestamp(static_cast<double>(entry.evalTimestamps.back()),
                                      entry.filterID);
  }
}

APMSequenceTimestampsCache& APMAudienceTimestampsCache::sequenceCache(std::int32_t audienceID) {
  // The first audienceID is the map key and the second the constructor argument; an existing cache
  // is returned unchanged.
  return sequences_.try_emplace(audienceID, audienceID).first->second;
}

// Sequence filters are handled first, whatever their other flags. Of the rest, only dynamic or
// session-scoped filters have their time kept.
template <class Filter>
void APMAudienceTimestampsCache::add(const Filter& filter, double timestamp, bool isEventFilter) {
  if (filter.isSequence()) {
    auto& sequence = sequenceCache(filter.audienceID());
    if (isEventFilter) {
      sequence.addEventFilterTimestamp(timestamp, filter.filterID());
    } else {
      sequence.setUserPropertyTimestamp(timestamp, filter.filterID());
    }
    return;
  }
  if (!filter.isDynamic() && !filter.isSessionScoped()) return;
  auto& held = dynamic_[filter.audienceID()];
  auto it = held.find(filter.filterID());
  const double latest = it == held.end() ? 0 : it->second;
  // The negated comparison refuses NaN as well as equal and older times. With nothing held the
  // bound is 0, so a first timestamp must be positive.
  if (!(timestamp > latest)) {
    currentMonitor()->logWithLevel(
        5, 6037, "Candidate evaluation timestamp is earlier than cached evaluation timestamp");
    return;
  }
  held.insert_or_assign(filter.filterID(), timestamp);
}

void APMAudienceTimestampsCache::addEvaluationTimestamp(const APMEventFilter& filter,
                                                        double timestamp) {
  add(filter, timestamp, true);
}

void APMAudienceTimestampsCache::addEvaluationTimestamp(const APMPropertyFilter& filter,
                                                        double timestamp) {
  add(filter, timestamp, false);
}

// An unknown audience gives an empty list here, whereas the sequence lookup below returns nullopt
// for it.
std::vector<DynamicFilterTimestamp> APMAudienceTimestampsCache::dynamicTimestampsForAudienceID(
    std::int32_t audienceID) const {
  std::vector<DynamicFilterTimestamp> entries;
  if (auto it = dynamic_.find(audienceID); it != dynamic_.end()) {
    for (const auto& [filterID, timestamp] : it->second) {
      entries.push_back({filterID, wholeSeconds(timestamp)});
    }
  }
  return entries;
}

std::optional<std::vector<SequenceFilterTimestamps>>
APMAudienceTimestampsCache::sequenceTimestampsForAudienceID(std::int32_t audienceID) const {
  auto it = sequences_.find(audienceID);
  if (it == sequences_.end()) return std::nullopt;
  return it->second.sequenceFilterResultTimestamps();
}

}  // namespace measurement
