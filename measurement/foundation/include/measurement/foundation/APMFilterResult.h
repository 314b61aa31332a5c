#pragma once

#include <cstdint>
#include <vector>

namespace measurement {

// The stored results of one audience: the encoded ResultData messages of the
// current and the previous evaluation (the latter possibly empty).
class APMFilterResult {
 public:
  APMFilterResult(std::int32_t audienceID, std::vector<std::uint8_t> currentResults,
                  std::vector<std::uint8_t> previousResults)
      : audienceID_(audienceID), currentResults_(std::move(currentResults)),
        previousResults_(std::move(previousResults)) {}

  std::int32_t audienceID() const { return audienceID_; }
  const std::vector<std::uint8_t>& currentResults() const { return currentResults_; }
  const std::vector<std::uint8_t>& previousResults() const { return previousResults_; }

  bool operator==(const APMFilterResult&) const = default;

 private:
  std::int32_t audienceID_;
  std::vector<std::uint8_t> currentResults_;
  std::vector<std::uint8_t> previousResults_;
};

}  // namespace measurement
