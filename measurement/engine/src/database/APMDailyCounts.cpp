/*
 * Keeps event counters for one day at a time, which stop at the 32-bit maximum instead of
 * wrapping. Each increment names its day and rolls over first, so a different day, even an earlier
 * one, zeroes all counters before anything is added. The decrement takes no day and works on
 * whatever is held.
 */
#include "measurement/engine/APMDailyCounts.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace measurement {

namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

void add(std::int32_t& counter, std::int64_t amount) {
  // The sum is taken in 64 bits: 2147483647 plus 5 stays 2147483647, and a negative amount adds
  // nothing.
  const std::int64_t sum =
      static_cast<std::int64_t>(counter) + std::clamp<std::int64_t>(amount, 0, kMax);
  counter = static_cast<std::int32_t>(std::min<std::int64_t>(sum, kMax));
}

}  // namespace

std::int32_t measurementDay(double secondsSince1970, double midnightOffset) {
  // With an offset of 3600, second 89999 falls on day 0 and second 90000 on day 1. Floor puts
  // times before the first midnight on day -1.
  const double day = std::floor((secondsSince1970 - midnightOffset) / 86400.0);
  if (std::isnan(day)) return 0;
  return static_cast<std::int32_t>(
      std::clamp(day, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                 static_cast<double>(kMax)));
}

void APMDailyCounts::rollOver(std::int32_t day) {
  if (day != day_) resetWithNewDay(day);
}

void APMDailyCounts::incrementCountsForCurrentDay(std::int32_t day, bool isPublicEvent,
                                                  bool isConversion,
                                                  std::int64_t effectiveEventCount) {
  rollOver(day);
  if (isConversion) add(conversionsCount_, 1);
  add(allEventsCount_, effectiveEventCount);
  if (isPublicEvent) add(publicEventsCount_, effectiveEventCount);
}

void APMDailyCounts::incrementConversionsCountForCurrentDay(std::int32_t day) {
  rollOver(day);
  add(conversionsCount_, 1);
}

void APMDailyCounts::incrementErrorEventsCountForCurrentDay(std::int32_t day) {
  rollOver(day);
  add(allEventsCount_, 1);
  add(errorEventsCount_, 1);
}

void APMDailyCounts::incrementRealtimeCountsForCurrentDay(std::int32_t day) {
  rollOver(day);
  add(realtimeCount_, 1);
}

void APMDailyCounts::incrementDCURealtimeCountsForCurrentDay(std::int32_t day) {
  rollOver(day);
  add(dcuRealtimeCount_, 1);
}

void APMDailyCounts::decrementAllEventsCount() {
  // Stops at zero: 5 gives 4, 0 stays 0.
  allEventsCount_ = std::max(allEventsCount_, 1) - 1;
}

void APMDailyCounts::resetWithNewDay(std::int32_t day) {
  day_ = day;
  conversionsCount_ = allEventsCount_ = publicEventsCount_ = errorEventsCount_ = realtimeCount_ =
      dcuRealtimeCount_ = 0;
}

}  // namespace measurement
