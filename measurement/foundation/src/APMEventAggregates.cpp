/*
 * Keeps lifetime, bundle and session counts for one event name, along with its last fire time.
 * initWithName refuses invalid names and negative counts, and the increment methods share a helper
 * that restarts at 0 on reaching the 32-bit limit. Together they keep the counts from going
 * negative.
 */
#include "measurement/foundation/APMEventAggregates.h"

#include "measurement/foundation/APMDataTypeValidator.h"

#include "ValueLog.h"

#include <limits>

namespace measurement {
namespace {

constexpr std::int64_t kCodeNegativeCount = 17000;
constexpr std::int64_t kCodeLifetimeOverflow = 17001;
constexpr std::int64_t kCodeBundleOverflow = 17002;
constexpr std::int64_t kCodeSessionOverflow = 17003;
constexpr std::string_view kNegativeCount = "Failed to create event aggregates object. Received negative count.";
constexpr std::string_view kLifetimeOverflow = "Lifetime count overflow. Lifetime count reset to 0.";
constexpr std::string_view kBundleOverflow = "Bundle count overflow. Bundle count reset to 0.";
constexpr std::string_view kSessionOverflow = "Session count overflow. Session count reset to 0.";

// Tests before adding because signed overflow is undefined. 2147483646 becomes 2147483647, and the
// next call gives 0, so the increment that triggers the reset is not itself counted.
void increment(std::int32_t& count, std::int64_t code, std::string_view message) {
  if (count == std::numeric_limits<std::int32_t>::max()) {
    count = 0;
    value_log::log(5, code, message);
  } else {
    ++count;
  }
}

}  // namespace

std::optional<APMEventAggregates> APMEventAggregates::initWithName(std::string_view name,
                                                                   std::int32_t lifetimeCount,
                                                                   std::int32_t currentBundleCount,
                                                                   std::int32_t currentSessionCount,
                                                                   double lastFireTimestamp) {
  if (!APMDataTypeValidator::isValidInternalEventName(name)) return std::nullopt;
  // Zero is accepted, and one negative count rejects the whole object. The name check comes first,
  // so a bad name returns before this message can be logged.
  if (lifetimeCount < 0 || currentBundleCount < 0 || currentSessionCount < 0) {
    value_log::log(5, kCodeNegativeCount, kNegativeCount);
    return std::nullopt;
  }
  APMEventAggregates aggregates;
  aggregates.name_ = std::string(name);
  aggregates.lifetimeCount_ = lifetimeCount;
  aggregates.currentBundleCount_ = currentBundleCount;
  aggregates.currentSessionCount_ = currentSessionCount;
  aggregates.lastFireTimestamp_ = lastFireTimestamp;
  return aggregates;
}

// Each counter wraps on its own and logs its own code; a lifetime reset leaves the bundle and
// session counts as they were.
void APMEventAggregates::incrementLifetimeCount() {
  increment(lifetimeCount_, kCodeLifetimeOverflow, kLifetimeOverflow);
}

void APMEventAggregates::incrementCurrentBundleCount() {
  increment(currentBundleCount_, kCodeBundleOverflow, kBundleOverflow);
}

void APMEventAggregates::incrementCurrentSessionCount() {
  increment(currentSessionCount_, kCodeSessionOverflow, kSessionOverflow);
}

}  // namespace measurement
