#pragma once

#include <cstdint>
#include <optional>

namespace measurement {

// What the database keeps of the last bundle made: its index and its start
// and end times (seconds since 1970). The index is never negative.
class APMAppMetadata {
 public:
  // Nothing for a negative index (logged, 4000).
  static std::optional<APMAppMetadata> initWithLastBundleIndex(std::int32_t lastBundleIndex,
                                                               double lastBundleStartTimestamp,
                                                               double lastBundleEndTimestamp);

  // The next index; after 2147483647 the count starts again at 0 (logged,
  // 4001).
  void incrementLastBundleIndex();

  std::int32_t lastBundleIndex() const { return lastBundleIndex_; }
  double lastBundleStartTimestamp() const { return lastBundleStartTimestamp_; }
  double lastBundleEndTimestamp() const { return lastBundleEndTimestamp_; }
  void setLastBundleStartTimestamp(double timestamp) { lastBundleStartTimestamp_ = timestamp; }
  void setLastBundleEndTimestamp(double timestamp) { lastBundleEndTimestamp_ = timestamp; }

  bool operator==(const APMAppMetadata&) const = default;

 private:
  APMAppMetadata(std::int32_t index, double start, double end)
      : lastBundleIndex_(index), lastBundleStartTimestamp_(start), lastBundleEndTimestamp_(end) {}

  std::int32_t lastBundleIndex_;
  double lastBundleStartTimestamp_;
  double lastBundleEndTimestamp_;
};

}  // namespace measurement
