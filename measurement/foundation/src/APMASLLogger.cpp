#include "measurement/foundation/APMASLLogger.h"

#include "measurement/foundation/Constants.h"
#include "measurement/foundation/MonitorFormat.h"
#include "platform/foundation/Logger.h"

namespace measurement {

namespace {
constexpr std::int64_t kForcedLevel = 7;
}

APMASLLogger::APMASLLogger(platform::Console* console)
    : console_(console ? console : &platform::Console::shared()) {}

void APMASLLogger::logMessage(std::string_view message, std::string_view logTag,
                              std::int64_t messageCode, std::int64_t logLevel) const {
  // The vendor logger takes the text as data, so a "%" in it needs no escape.
  platform::DULOSLogBasic(
      static_cast<platform::LogLevel>(monitor_format::vendorLevelFromLogLevel(logLevel)),
      kLoggingSubsystem, logTag, logLevel == kForcedLevel,
      monitor_format::formattedMessageCode(messageCode), message, *console_);
}

}  // namespace measurement
