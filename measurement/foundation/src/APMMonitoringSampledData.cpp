#include "measurement/foundation/APMMonitoringSampledData.h"

#include <cmath>
#include <limits>

namespace measurement {

void APMMonitoringSampledData::insertOrUpdateSampledData(std::string_view key,
                                                         std::string_view encodedContext, double now,
                                                         const UniformBelow& uniformBelow) {
  if (!entry_) {
    entry_ = Entry{std::string(encodedContext), 1, std::string(key), now};
    return;
  }
  // The count is stored as a 32-bit number; it stops at its maximum rather
  // than wrapping to a negative population.
  if (entry_->population < std::numeric_limits<std::int32_t>::max()) ++entry_->population;
  if (uniformBelow(static_cast<std::uint64_t>(entry_->population)) == 0) {
    entry_->key = key;
    entry_->encodedContext = encodedContext;
  }
}

std::optional<std::string> APMMonitoringSampledData::monitoringDataForDispatch(
    double samplePeriod, double lastSampledTimestamp, double now) {
  if (!entry_) {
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
