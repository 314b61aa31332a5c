#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace measurement {

// The health record: one sampled monitorable message per period (a
// reservoir of size one), with the number of messages that competed for it.
// Not thread-safe: the monitor touches it only on its own queue.
class APMMonitoringSampledData {
 public:
  struct Entry {
    std::string encodedContext;
    std::int32_t population = 0;
    std::string key;
    // Seconds since 1970 of the first message of the period.
    double timestamp = 0;

    bool operator==(const Entry&) const = default;
  };

  // Answers a uniformly drawn integer in [0, bound).
  using UniformBelow = std::function<std::uint64_t(std::uint64_t bound)>;

  APMMonitoringSampledData() = default;
  explicit APMMonitoringSampledData(std::optional<Entry> entry) : entry_(std::move(entry)) {}

  // Counts one more message; the new one replaces the sampled key and
  // context with probability 1/population. The entry's time stays.
  void insertOrUpdateSampledData(std::string_view key, std::string_view encodedContext, double now,
                                 const UniformBelow& uniformBelow);
  // Counts `count` messages at once, of which `key` and `encodedContext`
  // were drawn uniformly, the first of them at `firstTime`: the draw
  // replaces the sampled one with probability count/population, so each
  // message is sampled with the chance it had counted on its own.
  void insertOrUpdateSampledData(std::string_view key, std::string_view encodedContext,
                                 std::int64_t count, double firstTime,
                                 const UniformBelow& uniformBelow);

  // The health parameter once the entry is older than the period (the entry
  // is dropped), "0:" when nothing was sampled in a whole period since the
  // last read-out, else nothing.
  std::optional<std::string> monitoringDataForDispatch(double samplePeriod,
                                                       double lastSampledTimestamp, double now);

  const std::optional<Entry>& sampledData() const { return entry_; }

  // "<population>:<key>:<context>", or "<population>:<key>" without context.
  static std::string monitoringURLParam(std::string_view key, std::int32_t population,
                                        std::string_view encodedContext);

 private:
  std::optional<Entry> entry_;
};

}  // namespace measurement
