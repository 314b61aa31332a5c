#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace measurement {

// One stored property filter of an audience: its IDs, the user property it
// looks at, the encoded PropertyFilter message and how it is scoped.
// Immutable; audience evaluation gives it its behaviour.
class APMPropertyFilter {
 public:
  APMPropertyFilter(std::int32_t audienceID, std::int32_t filterID, std::string propertyName,
                    std::vector<std::uint8_t> data, bool sessionScoped, bool dynamic, bool sequence)
      : audienceID_(audienceID),
        filterID_(filterID),
        propertyName_(std::move(propertyName)),
        data_(std::move(data)),
        sessionScoped_(sessionScoped),
        dynamic_(dynamic),
        sequence_(sequence) {}

  std::int32_t audienceID() const { return audienceID_; }
  std::int32_t filterID() const { return filterID_; }
  const std::string& propertyName() const { return propertyName_; }
  const std::vector<std::uint8_t>& data() const { return data_; }
  bool isSessionScoped() const { return sessionScoped_; }
  bool isDynamic() const { return dynamic_; }
  bool isSequence() const { return sequence_; }

  bool operator==(const APMPropertyFilter&) const = default;

 private:
  std::int32_t audienceID_;
  std::int32_t filterID_;
  std::string propertyName_;
  std::vector<std::uint8_t> data_;
  bool sessionScoped_;
  bool dynamic_;
  bool sequence_;
};

}  // namespace measurement
