#pragma once

#include <cstdint>

namespace measurement {

// The measurement day of a moment: whole days since 1970 after the persisted
// midnight offset (seconds) is taken off.
std::int32_t measurementDay(double secondsSince1970, double midnightOffset);

// How many events of each kind were counted on one measurement day. Every
// increment first starts the given day afresh when it differs from the
// stored one. Counters stop at 2147483647 instead of overflowing.
class APMDailyCounts {
 public:
  APMDailyCounts(std::int32_t day, std::int32_t conversionsCount, std::int32_t allEventsCount,
                 std::int32_t publicEventsCount, std::int32_t errorEventsCount,
                 std::int32_t realtimeCount, std::int32_t dcuRealtimeCount)
      : day_(day),
        conversionsCount_(conversionsCount),
        allEventsCount_(allEventsCount),
        publicEventsCount_(publicEventsCount),
        errorEventsCount_(errorEventsCount),
        realtimeCount_(realtimeCount),
        dcuRealtimeCount_(dcuRealtimeCount) {}

  std::int32_t day() const { return day_; }
  std::int32_t conversionsCount() const { return conversionsCount_; }
  std::int32_t allEventsCount() const { return allEventsCount_; }
  std::int32_t publicEventsCount() const { return publicEventsCount_; }
  std::int32_t errorEventsCount() const { return errorEventsCount_; }
  std::int32_t realtimeCount() const { return realtimeCount_; }
  std::int32_t dcuRealtimeCount() const { return dcuRealtimeCount_; }

  // One event worth `effectiveEventCount` events (1 plus its items): all
  // events, and public ones when public, grow by that count; a conversion
  // counts once.
  void incrementCountsForCurrentDay(std::int32_t day, bool isPublicEvent, bool isConversion,
                                    std::int64_t effectiveEventCount = 1);
  // A conversion counted on its own, when the event is counted already.
  void incrementConversionsCountForCurrentDay(std::int32_t day);
  // An error event counts among all events too.
  void incrementErrorEventsCountForCurrentDay(std::int32_t day);
  void incrementRealtimeCountsForCurrentDay(std::int32_t day);
  void incrementDCURealtimeCountsForCurrentDay(std::int32_t day);
  // Never below 0.
  void decrementAllEventsCount();
  // Sets the day and zeroes the counters.
  void resetWithNewDay(std::int32_t day);

  bool operator==(const APMDailyCounts&) const = default;

 private:
  void rollOver(std::int32_t day);

  std::int32_t day_;
  std::int32_t conversionsCount_;
  std::int32_t allEventsCount_;
  std::int32_t publicEventsCount_;
  std::int32_t errorEventsCount_;
  std::int32_t realtimeCount_;
  std::int32_t dcuRealtimeCount_;
};

}  // namespace measurement
