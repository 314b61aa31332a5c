#pragma once

// Clocks for metering native work in tests, so that a test decides what
// native work costs instead of the machine.

#include "measurement/interpreter/RuntimeState.h"

#include <cstdint>
#include <memory>

namespace measurement::interpreter::testing {

// Native work is free: only what it reports is charged.
inline NativeClock frozenClock() {
  return {[] { return std::int64_t{0}; }, [] { return std::int64_t{0}; }};
}

// Every reading of the CPU clock comes `cpuStep` nanoseconds after the
// last one, every reading of the monotonic clock `wallStep` after the last
// one (a busy machine: the monotonic clock runs on while other processes
// have the CPU).
inline NativeClock steppingClock(std::int64_t cpuStep, std::int64_t wallStep) {
  auto cpu = std::make_shared<std::int64_t>(0);
  auto wall = std::make_shared<std::int64_t>(0);
  return {[cpu, cpuStep] { return *cpu += cpuStep; }, [wall, wallStep] { return *wall += wallStep; }};
}

}  // namespace measurement::interpreter::testing
