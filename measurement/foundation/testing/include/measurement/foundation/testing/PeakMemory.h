#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace measurement::testing {

// The process's highest resident size in KiB since the last reset (the
// kernel's VmHWM); -1 when it cannot be read.
inline std::int64_t peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6));
  }
  return -1;
}

// Starts the peak afresh from the present resident size.
inline void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace measurement::testing
