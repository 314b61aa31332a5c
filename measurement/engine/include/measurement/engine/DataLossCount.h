#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace measurement {

// Counts the events lost to one cause and tells which losses to say in the
// log: the first, then every thousandth, so a flood of losses does not
// flood the log as well. Thread-safe.
class DataLossCount {
 public:
  // One more loss; the count so far when this one is to be said.
  std::optional<std::int64_t> add() {
    const std::int64_t count = count_.fetch_add(1) + 1;
    if (count % 1000 != 1) return std::nullopt;
    return count;
  }
  std::int64_t count() const { return count_.load(); }

 private:
  std::atomic<std::int64_t> count_ = 0;
};

}  // namespace measurement
