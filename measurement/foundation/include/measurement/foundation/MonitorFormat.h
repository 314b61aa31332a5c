#pragma once

#include "measurement/foundation/LogContext.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The monitor's level table and the texts it builds from a message: pure
// functions, safe from any thread.
namespace measurement::monitor_format {

// "ERROR" for 0-2, "WARNING" for 3-5, "NOTICE" for 6, "DEBUG" for 7; none for
// 8 and any level outside 0-8.
std::optional<std::string_view> logLevelDescriptionFromLogLevel(std::int64_t level);
// Levels 2 and 5 are never printed; neither is a level outside 0-8.
bool isSilentLevel(std::int64_t level);
// Levels sampled into the health record: 1, 2, 4, 5 and any level outside 0-8.
bool isMonitorableLevel(std::int64_t level);
// Console logger level of a monitor level: 3 error, 4 warning, 5 notice,
// 7 debug; 4 outside 0-8.
int vendorLevelFromLogLevel(std::int64_t level);

// "1<E|W|?>_<version>:<message>".
std::string monitoringDataKey(std::string_view message, std::int64_t level,
                              std::int64_t libraryVersion);

// The encodings of the contexts joined by ", " (spaces) or ",".
std::string encodedStringWithContextArray(const LogContexts& contexts, bool insertSpaces);
std::string encodedStringWithContextObject(const LogContext& context);

// The console text of a message with its contexts; a missing or empty
// message is named as such.
std::string stringWithLogMessage(std::optional<std::string_view> message, const LogContexts& contexts,
                                 bool encodeContexts);

// "I-MEA024000" for 24000.
std::string formattedMessageCode(std::int64_t code);

}  // namespace measurement::monitor_format
