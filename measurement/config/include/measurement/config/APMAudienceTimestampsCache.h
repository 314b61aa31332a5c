#pragma once

#include "measurement/config/APMAudienceResults.h"

#include "measurement/engine/APMPropertyFilter.h"
#include "measurement/engine/ConfigurationServices.h"

#include "measurement/foundation/APMEventFilter.h"
#include "measurement/foundation/APMFilterResult.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

// The timestamps that dynamic and sequence filters carry to the server, kept
// in memory for one bundling run so that each audience's stored timestamps
// are decoded once. Timestamps are seconds since 1970; the wire keeps whole
// seconds. One run, one thread: nothing here locks.
namespace measurement {

// The evaluation times of one audience's sequence filters.
class APMSequenceTimestampsCache {
 public:
  explicit APMSequenceTimestampsCache(std::int32_t audienceID) : audienceID_(audienceID) {}

  std::int32_t audienceID() const { return audienceID_; }
  // A copy of the filter's list; nothing when it has none.
  std::optional<std::vector<double>> sequenceTimestampsForFilterID(std::int32_t filterID) const;
  // Appends, unless the last entry falls in the same whole second. One below
  // the last entry is logged (42000) and still appended.
  void addEventFilterTimestamp(double timestamp, std::int32_t filterID);
  // Replaces the list by this one timestamp; one below the last entry is
  // logged first (42001).
  void setUserPropertyTimestamp(double timestamp, std::int32_t filterID);
  // One entry per filter by ascending ID, its timestamps ascending.
  std::vector<SequenceFilterTimestamps> sequenceFilterResultTimestamps() const;

 private:
  std::int32_t audienceID_;
  std::map<std::int32_t, std::vector<double>> timestamps_;
};

class APMAudienceTimestampsCache final : public AudienceTimestampsCache {
 public:
  // Takes the audience's stored timestamps from `result` (none when it is
  // missing or does not decode). Only the first call per audience counts.
  void populateCachedTimestamps(const std::optional<APMFilterResult>& result,
                                std::int32_t audienceID);
  // A sequence filter adds to its audience's sequence cache; a dynamic or
  // session-scoped one keeps the latest time (an earlier or equal one is
  // refused, 6037); a plain filter records nothing.
  void addEvaluationTimestamp(const APMEventFilter& filter, double timestamp);
  void addEvaluationTimestamp(const APMPropertyFilter& filter, double timestamp);

  // By ascending filter ID; empty when none.
  std::vector<DynamicFilterTimestamp> dynamicTimestampsForAudienceID(std::int32_t audienceID) const;
  // Nothing when the audience has no sequence cache.
  std::optional<std::vector<SequenceFilterTimestamps>> sequenceTimestampsForAudienceID(
      std::int32_t audienceID) const;

 private:
  template <class Filter>
  void add(const Filter& filter, double timestamp, bool isEventFilter);
  APMSequenceTimestampsCache& sequenceCache(std::int32_t audienceID);

  std::set<std::int32_t> populated_;
  std::map<std::int32_t, std::map<std::int32_t, double>> dynamic_;
  std::map<std::int32_t, APMSequenceTimestampsCache> sequences_;
};

}  // namespace measurement
