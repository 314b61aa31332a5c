#pragma once

#include "measurement/config/APMAudienceTimestampsCache.h"
#include "measurement/config/ForwardingConfigurationServices.h"

#include "measurement/engine/APMDatabase.h"
#include "measurement/engine/ConfigurationServices.h"

#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/APMEventAggregates.h"
#include "measurement/foundation/APMFilterResult.h"
#include "measurement/foundation/APMUserAttribute.h"
#include "measurement/foundation/APMValue.h"
#include "measurement/foundation/Error.h"

#include "measurement/wire/APMPBMessages.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace measurement {

// Audience definitions and their evaluation over the measurement database:
// the definitions of the configuration in force, the per-audience results of
// evaluating their filters on logged events and user properties, and those
// results as each bundle carries them.
//
// Worker queue only: each call reads an audience's result, changes it and
// writes it back, so calls must not interleave. Every failed database step
// is logged and answers false; the caller stops its own work then.
class APMAudience final : public Audience {
 public:
  using Configuration = std::function<std::shared_ptr<RemoteConfig>()>;

  // `database` must not be null. The audience limits are read from
  // `configuration` at each use (empty: the database's configuration).
  explicit APMAudience(std::shared_ptr<APMDatabase> database, Configuration configuration = {});

  // Replaces the stored definitions by the valid ones of `audiences`, with
  // public names translated to internal ones. More audiences than the limit
  // are refused as a whole (logged) and answer true: the old definitions
  // stay in force.
  bool updateAudiences(const std::vector<APMPBAudience>& audiences) override;
  // When more results are stored than allowed, deletes those of audiences
  // that are neither stored nor among `acceptedAudienceIDs`.
  bool maybeDeleteStaleFilterResults(const std::set<std::int32_t>& acceptedAudienceIDs);

  // Evaluates the filters on the event's name; `cache` may be null (then a
  // cache of this call is used). A foreign cache counts as none.
  bool evaluateFiltersForEvent(const APMEvent& event, const APMEventAggregates& aggregates,
                               AudienceTimestampsCache* cache) override;
  bool evaluateFiltersForEventName(std::string_view eventName, const APMParameters& parameters,
                                   const APMEventAggregates& aggregates, double eventTimestamp,
                                   APMAudienceTimestampsCache* cache);
  // The wire attribute as a user property: string, else double, else integer
  // value, set time in milliseconds. One that does not convert is logged
  // (6039) and answers false. Evaluated at `evaluationTime`, else its set
  // time.
  bool evaluateFiltersForNanoUserProperty(const APMPBUserAttribute& userAttribute,
                                          APMAudienceTimestampsCache* cache,
                                          std::optional<double> evaluationTime);
  bool evaluateFiltersForUserProperty(const APMPBUserAttribute& userAttribute,
                                      AudienceTimestampsCache* cache,
                                      std::optional<double> evaluationTime) override;
  bool evaluateFiltersForUserProperty(const APMUserAttribute& property,
                                      APMAudienceTimestampsCache* cache,
                                      double evaluationTimestamp);

  // The results the next bundle carries; the state sent becomes the
  // previous state. Nothing (with `error`) when the store fails.
  std::optional<std::vector<APMPBAudienceLeafFilterResult>> resultsForBundling(
      Error* error) override;
  // At session start: session-scoped filters go back to not evaluated.
  bool clearEvaluationResultsForSessionScopedFilters() override;

  std::unique_ptr<AudienceTimestampsCache> makeTimestampsCache() override;

  // Whether the filter is evaluated and true in the current results; false
  // for no result, and (logged, 6023) for results without status or result
  // words.
  static bool isFilterResult(const std::optional<APMFilterResult>& result, std::int32_t filterID);
  // The audience's result after the filter evaluated to `newEvaluationResult`,
  // with the cache's timestamps; the previous results stay as they were.
  static APMFilterResult updatedFilterResult(std::int32_t filterID, std::int32_t audienceID,
                                             const std::optional<APMFilterResult>& current,
                                             bool newEvaluationResult,
                                             const APMAudienceTimestampsCache& cache);

 private:
  std::shared_ptr<RemoteConfig> configuration() const;

  const std::shared_ptr<APMDatabase> database_;
  const Configuration configuration_;
};

// The configuration layer with audience evaluation over the controller's
// database; every other piece comes from the base layer.
class AudienceConfigurationServices final : public ForwardingConfigurationServices {
 public:
  using ForwardingConfigurationServices::ForwardingConfigurationServices;

  // Null without a database.
  std::shared_ptr<Audience> makeAudience(std::shared_ptr<APMDatabase> database) override;
};

}  // namespace measurement
