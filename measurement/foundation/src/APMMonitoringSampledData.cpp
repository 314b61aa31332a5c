/*
 * Keeps one sampled key and context to stand for many reports, along with how many there were, and
 * renders it as a URL parameter once the sample period has passed. Inserts share the single entry_
 * slot, and monitoringDataForDispatch reads and empties it, so the next insert opens a new period.
 */
#include "measurement/foundation/APMMonitoringSampledData.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace measurement {

void APMMonitoringSampledData::insertOrUpdateSampledData(std::string_view key,
                                                         std::string_view encodedContext, double now,
                                                         const UniformBelow& uniformBelow) {
  insertOrUpdateSampledData(key, encodedContext, 1, now, uniformBelow);
}

void APMMonitoringSampledData::insertOrUpdateSampledData(std::string_view key,
                                                         std::string_view encodedContext,
                                                         std::int64_t count, double firstTime,
                                                         const UniformBelow& uniformBelow) {
  // A count below one would add nothing to the population, or shrink it, so it leaves the entry
  // untouched.
  if (count < 1) return;
  // The count is stored as a 32-bit number; it stops at its maximum rather
  // than wrapping to a negative population.
  constexpr std::int64_t kMaxPopulation = std::numeric_limits<std::int32_t>::max();
  if (!entry_) {
    entry_ = Entry{std::string(encodedContext), static_cast<std::int32_t>(std::min(count, kMaxPopulation)),
                   std::string(key), firstTime};
    return;
  }
  // The draw uses the sum before it is capped for storage. With 3 counted and 2 arriving, the sum
  // is 5, and a draw of 0 or 1 out of 0 to 4 replaces the sample, a chance of 2 in 5. The
  // timestamp stays that of the first insert, so steady traffic cannot postpone the dispatch.
  const std::int64_t population = std::min<std::int64_t>(entry_->population, kMaxPopulation) + count;
  entry_->population = static_cast<std::int32_t>(std::min(population, kMaxPopulation));
  if (uniformBelow(static_cast<std::uint64_t>(population)) < static_cast<std::uint64_t>(count)) {
    entry_->key = key;
    entry_->encodedContext = encodedContext;
  }
}

std::optional<std::string> APMMonitoringSampledData::monitoringDataForDispatch(
    double samplePeriod, double lastSampledTimestamp, double now) {
  if (!entry_) {
    // Reports an empty period, but only after an earlier sample. The absolute difference also lets
    // this fire when the clock has moved back by more than a period.
    if (lastSampledTimestamp > 0 && std::fabs(now - lastSampledTimestamp) > samplePeriod) {
      return "0:";
    }
    return std::nullopt;
  }
  if (entry_->timestamp < now - samplePeriod) {
    std::string parameter = monitoringURLParam(entry_->key, entry_->population, entry_->encodedContext);
    entry_.reset();
    return parameter;
  }
  return std::nullopt;
}

std::string APMMonitoringSampledData::monitoringURLParam(std::string_view key, std::int32_t population,
                                                         std::string_view encodedContext) {
  std::string parameter = std::to_string(population) + ":" + std::string(key);
  if (!encodedContext.empty()) parameter += ":" + std::string(encodedContext);
  return parameter;
}

}  // namespace measurement
