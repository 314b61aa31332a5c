/*
 * Builds the app metadata record, refusing a negative bundle index, and steps that index on, so a
 * record made here keeps its index between 0 and the 32-bit maximum.
 */
#include "measurement/engine/APMAppMetadata.h"

#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/FoundationHooks.h"

#include <limits>

namespace measurement {

std::optional<APMAppMetadata> APMAppMetadata::initWithLastBundleIndex(
    std::int32_t lastBundleIndex, double lastBundleStartTimestamp, double lastBundleEndTimestamp) {
  if (lastBundleIndex < 0) {
    currentMonitor()->logWithLevel(
        2, 4000, "Failed to create app metadata object. Received negative last bundle index.");
    return std::nullopt;
  }
  return APMAppMetadata(lastBundleIndex, lastBundleStartTimestamp, lastBundleEndTimestamp);
}

void APMAppMetadata::incrementLastBundleIndex() {
  // Tested before adding, because signed overflow is undefined: after 2147483647 comes 0.
  if (lastBundleIndex_ == std::numeric_limits<std::int32_t>::max()) {
    lastBundleIndex_ = 0;
    currentMonitor()->logWithLevel(5, 4001, "Bundle index overflow. Bundle index reset to 0.");
    return;
  }
  ++lastBundleIndex_;
}

}  // namespace measurement
