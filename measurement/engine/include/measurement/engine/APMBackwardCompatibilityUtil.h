#pragma once

#include <memory>
#include <string_view>

namespace platform {
class ClassRegistry;
}

namespace measurement {

// The older measurement library of the same vendor, registered in the class
// registry under kOlderMeasurementClass when it is in the process, offering
// its shared instance as a std::shared_ptr of this interface. This class
// stands for it when it is absent: no shared instance, and switching it does
// nothing.
class APMBackwardCompatibilityUtil {
 public:
  static constexpr std::string_view kOlderMeasurementClass = "VIVOdavovuziru";

  virtual ~APMBackwardCompatibilityUtil() = default;

  static std::shared_ptr<APMBackwardCompatibilityUtil> sharedInstance() { return nullptr; }
  virtual void setIsEnabled(bool) {}

  // Switches the older library off when it is present; true exactly when
  // its shared instance was found. Two libraries must not measure the same
  // events.
  static bool disableVIVOdavovuziru(const platform::ClassRegistry& classes);
  static bool disableVIVOdavovuziru();
};

}  // namespace measurement
