#pragma once

#include <cstdint>

namespace platform {
class Random;
}

namespace measurement {

class APMNumericUtil {
 public:
  // A random 64-bit integer from the system's secure source (or `source`).
  // When the source fails, the failure is logged and the answer is 0.
  static std::int64_t randomInt64();
  static std::int64_t randomInt64(platform::Random& source);
};

}  // namespace measurement
