#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace measurement {

// One stored event filter of an audience: its IDs, the event it looks at,
// the encoded EventFilter message and how it is scoped. Immutable.
class APMEventFilter {
 public:
  APMEventFilter(std::int32_t audienceID, std::int32_t filterID, std::string eventName,
                 std::vector<std::uint8_t> data, bool sessionScoped, bool dynamic, bool sequence)
      : audienceID_(audienceID), filterID_(filterID), eventName_(std::move(eventName)), data_(std::move(data)),
        sessionScoped_(sessionScoped), dynamic_(dynamic), sequence_(sequence) {}

  std::int32_t audienceID() const { return audienceID_; }
  std::int32_t filterID() const { return filterID_; }
  const std::string& eventName() const { return eventName_; }
  const std::vector<std::uint8_t>& data() const { return data_; }
  bool isSessionScoped() const { return sessionScoped_; }
  bool isDynamic() const { return dynamic_; }
  bool isSequence() const { return sequence_; }

  bool operator==(const APMEventFilter&) const = default;

 private:
  std::int32_t audienceID_;
  std::int32_t filterID_;
  std::string eventName_;
  std::vector<std::uint8_t> data_;
  bool sessionScoped_;
  bool dynamic_;
  bool sequence_;
};

}  // namespace measurement
