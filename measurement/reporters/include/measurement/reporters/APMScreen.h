#pragma once

#include "measurement/foundation/APMValue.h"

#include <cstdint>
#include <optional>
#include <string>

namespace measurement {

// One screen the user saw: its name (given by the application), its class
// and the instance ID that tells two showings of one class apart. A value;
// a copy keeps the name, class name and instance ID only.
class APMScreen {
 public:
  APMScreen(std::optional<std::string> name, std::optional<std::string> className,
            std::int64_t instanceID)
      : name_(std::move(name)), className_(std::move(className)), instanceID_(instanceID) {}
  APMScreen(const APMScreen& other)
      : name_(other.name_), className_(other.className_), instanceID_(other.instanceID_) {}
  APMScreen& operator=(const APMScreen& other) {
    name_ = other.name_;
    className_ = other.className_;
    instanceID_ = other.instanceID_;
    isManuallySet_ = false;
    isManuallyTracked_ = false;
    eventTimestamp_ = 0;
    return *this;
  }

  const std::optional<std::string>& name() const { return name_; }
  const std::optional<std::string>& className() const { return className_; }
  std::int64_t instanceID() const { return instanceID_; }

  bool isManuallySet() const { return isManuallySet_; }
  void setIsManuallySet(bool manuallySet) { isManuallySet_ = manuallySet; }
  bool isManuallyTracked() const { return isManuallyTracked_; }
  void setIsManuallyTracked(bool manuallyTracked) { isManuallyTracked_ = manuallyTracked; }
  double eventTimestamp() const { return eventTimestamp_; }
  void setEventTimestamp(double timestamp) { eventTimestamp_ = timestamp; }

  // "_si", and "_sc" and "_sn" where not empty.
  RawParameters screenParameters() const;

  // Same name, class and instance.
  bool operator==(const APMScreen& other) const {
    return name_ == other.name_ && className_ == other.className_ &&
           instanceID_ == other.instanceID_;
  }

 private:
  std::optional<std::string> name_;
  std::optional<std::string> className_;
  std::int64_t instanceID_;
  bool isManuallySet_ = false;
  bool isManuallyTracked_ = false;
  double eventTimestamp_ = 0;
};

}  // namespace measurement
