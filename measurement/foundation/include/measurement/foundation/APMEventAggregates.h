/*
 * Holds one event name's running counts together with its last recorded bundling and sampling
 * state, as a copyable value. The factory takes only the name, the counts and the last fire time;
 * the remaining fields start at their defaults, so code restoring a stored record has to apply
 * them through the setters afterwards. Nothing here locks, so an instance shared between threads
 * needs outside synchronisation.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace measurement {

// The counters the database keeps per event name. Counts wrap from
// 2147483647 to 0 (logged) instead of overflowing.
class APMEventAggregates {
 public:
  // Nothing for a name that is not a valid internal event name or a
  // negative count (logged).
  static std::optional<APMEventAggregates> initWithName(std::string_view name, std::int32_t lifetimeCount,
                                                        std::int32_t currentBundleCount,
                                                        std::int32_t currentSessionCount,
                                                        double lastFireTimestamp);

  // Wrapping to 0 keeps the count non-negative, as the factory demands, so a record can still be
  // rebuilt from its counts after a wrap.
  void incrementLifetimeCount();
  void incrementCurrentBundleCount();
  void incrementCurrentSessionCount();

  const std::string& name() const { return name_; }
  std::int32_t lifetimeCount() const { return lifetimeCount_; }
  std::int32_t currentBundleCount() const { return currentBundleCount_; }
  std::int32_t currentSessionCount() const { return currentSessionCount_; }

  double lastFireTimestamp() const { return lastFireTimestamp_; }
  void setLastFireTimestamp(double timestamp) { lastFireTimestamp_ = timestamp; }
  double lastBundledTimestamp() const { return lastBundledTimestamp_; }
  void setLastBundledTimestamp(double timestamp) { lastBundledTimestamp_ = timestamp; }
  // Empty means no ID is recorded, which stays distinct from an ID of 0.
  std::optional<std::int64_t> lastSampledComplexEventID() const { return lastSampledComplexEventID_; }
  void setLastSampledComplexEventID(std::optional<std::int64_t> id) { lastSampledComplexEventID_ = id; }
  std::int32_t lastSamplingRate() const { return lastSamplingRate_; }
  void setLastSamplingRate(std::int32_t rate) { lastSamplingRate_ = rate; }
  bool lastExemptFromSampling() const { return lastExemptFromSampling_; }
  void setLastExemptFromSampling(bool exempt) { lastExemptFromSampling_ = exempt; }
  std::int32_t lastBundledDay() const { return lastBundledDay_; }
  void setLastBundledDay(std::int32_t day) { lastBundledDay_ = day; }

  // Compares every field, so records with equal names and counts still differ when only the last
  // bundled day does.
  bool operator==(const APMEventAggregates&) const = default;

 private:
  // Private, so outside code cannot create a nameless record that skips the factory's checks.
  APMEventAggregates() = default;

  std::string name_;
  std::int32_t lifetimeCount_ = 0;
  std::int32_t currentBundleCount_ = 0;
  std::int32_t currentSessionCount_ = 0;
  double lastFireTimestamp_ = 0;
  double lastBundledTimestamp_ = 0;
  std::optional<std::int64_t> lastSampledComplexEventID_;
  // Unlike the other numbers this starts at 1, which is what a record reads until a rate is set.
  std::int32_t lastSamplingRate_ = 1;
  bool lastExemptFromSampling_ = false;
  std::int32_t lastBundledDay_ = 0;
};

}  // namespace measurement
