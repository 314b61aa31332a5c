#pragma once

#include "ConfigFixture.h"

#include "measurement/config/APMEExperimentRequestBuilder.h"
#include "measurement/config/APMEManager.h"
#include "measurement/config/APMESnapshot.h"
#include "measurement/config/ExperimentTaskManager.h"

#include "measurement/foundation/Constants.h"

#include "measurement/wire/NANOFieldAccess.h"

#include "platform/dispatch/MainQueue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace measurement::testing {

// A flag message named `name` with an int64 value.
inline APMPBFlag intFlag(std::string_view name, std::int64_t value) {
  APMPBFlag flag;
  apmProtoSetString(flag, APMPBFlag::kName, name);
  apmProtoSetInt64(flag, APMPBFlag::kIntValue, value);
  return flag;
}

// A snapshot of `sdk` with one int flag "f<id>" = id per experiment ID.
inline APMESnapshot snapshotOf(std::string_view sdk, std::initializer_list<std::int32_t> ids,
                               double timestamp = 0, bool manual = false) {
  auto snapshot = APMESnapshot::initWithSDKName(sdk, {});
  for (std::int32_t id : ids) snapshot->addFlag(intFlag("f" + std::to_string(id), id), id);
  snapshot->timestamp = timestamp;
  snapshot->manuallyActivated = manual;
  return *snapshot;
}

inline std::vector<std::int32_t> idsOf(const APMESnapshot& snapshot) {
  std::vector<std::int32_t> ids;
  for (const auto& [id, experiment] : snapshot.experimentsByExperimentID()) ids.push_back(id);
  return ids;
}

// Monitor lines of the experiment service, verbose ones included, read as
// "<code> <LEVEL> <text>".
class ExperimentFixture : public ConfigFixture {
 protected:
  ExperimentFixture() { monitor->setVerboseLoggingEnabled(true); }

  std::vector<std::string> takeLines() {
    monitor->flush();
    std::vector<std::string> lines;
    for (const auto& line : capture.lines()) {
      if (!line.record || !line.record->code.starts_with(kMessageCodePrefix)) continue;
      lines.push_back(line.record->code.substr(kMessageCodePrefix.size()) + " " +
                      std::string(platform::logLevelLabel(line.record->level)) + " " +
                      line.record->message);
    }
    capture.clear();
    return lines;
  }
  // Whether a line with this code was logged since the last take, and with
  // what level and text; empty when none.
  std::string takeLine(std::int64_t code) {
    const std::string prefix = std::to_string(code) + " ";
    for (const std::string& line : takeLines()) {
      if (line.starts_with(prefix)) return line.substr(prefix.size());
    }
    return "";
  }
};

}  // namespace measurement::testing
