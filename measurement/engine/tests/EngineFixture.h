#pragma once

#include "measurement/foundation/testing/MonitorFixture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace measurement::testing {

// The foundation's fixture with the monitor printing levels up to 6, and
// what it printed read without being cleared.
class EngineFixture : public MonitorFixture {
 protected:
  EngineFixture() : MonitorFixture(6) {}

  bool printed(std::int64_t code) {
    auto codes = printedCodes();
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  }
  // The text of the first line printed with the code, empty when none.
  std::string printedText(std::int64_t code) {
    monitor->flush();
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "I-MEA%06lld", static_cast<long long>(code));
    for (const auto& line : capture.lines()) {
      if (line.record && line.record->code == wanted) return line.record->message;
    }
    return {};
  }
  // The health record's sampled message (errors and warnings of levels 1,
  // 2, 4 and 5; 2 and 5 are never printed) once its period is over.
  std::string sampledHealth() { return takeSampled(); }
  void clearPrinted() {
    monitor->flush();
    capture.clear();
  }
};

}  // namespace measurement::testing
