/*
 * Turns numeric log levels, messages and context values into the flags and strings a monitor logs
 * or samples. Level questions go through one table lookup, so label, vendor level, silence and
 * sampling stay consistent for a level, including one outside the table. The remaining functions
 * only build text from their arguments and keep no state.
 */
#include "measurement/foundation/MonitorFormat.h"

#include "measurement/foundation/Constants.h"

#include <array>
#include <cinttypes>
#include <cstdio>

namespace measurement::monitor_format {

namespace {

struct LevelRow {
  std::optional<std::string_view> label;
  int vendorLevel;
  bool silent;
  bool monitorable;
};

constexpr int kVendorError = 3;
constexpr int kVendorWarning = 4;
constexpr int kVendorNotice = 5;
constexpr int kVendorDebug = 7;

// The array index is the log level, so row order is the mapping: level 4 is a printed, sampled
// WARNING, level 5 the same but silent. Inserting a row shifts every later level and also breaks
// the ranges 0-2 and 3-5 written out in monitoringDataKey.
constexpr std::array<LevelRow, 9> kLevels{{
    {"ERROR", kVendorError, false, false},
    {"ERROR", kVendorError, false, true},
    {"ERROR", kVendorError, true, true},
    {"WARNING", kVendorWarning, false, false},
    {"WARNING", kVendorWarning, false, true},
    {"WARNING", kVendorWarning, true, true},
    {"NOTICE", kVendorNotice, false, false},
    {"DEBUG", kVendorDebug, false, false},
    {std::nullopt, kVendorDebug, false, false},
}};

// Levels outside the table are treated as unknown problems: sampled, never
// printed.
constexpr LevelRow kOutsideTable{std::nullopt, kVendorWarning, true, true};

const LevelRow& row(std::int64_t level) {
  // The signed check comes before the cast, since a negative level would otherwise become a huge
  // index.
  if (level < 0 || level >= static_cast<std::int64_t>(kLevels.size())) return kOutsideTable;
  return kLevels[static_cast<std::size_t>(level)];
}

}  // namespace

std::optional<std::string_view> logLevelDescriptionFromLogLevel(std::int64_t level) {
  return row(level).label;
}

bool isSilentLevel(std::int64_t level) { return row(level).silent; }

bool isMonitorableLevel(std::int64_t level) { return row(level).monitorable; }

int vendorLevelFromLogLevel(std::int64_t level) { return row(level).vendorLevel; }

std::string monitoringDataKey(std::string_view message, std::int64_t level,
                              std::int64_t libraryVersion) {
  // Levels from 6 up, and negative ones, keep the question mark. Level 4 with version 110100 and
  // message "late" gives "1W_110100:late".
  char letter = '?';
  if (level >= 0 && level <= 2) letter = 'E';
  if (level >= 3 && level <= 5) letter = 'W';
  std::string key = "1";
  key += letter;
  key += '_';
  key += std::to_string(libraryVersion);
  key += ':';
  key += message;
  return key;
}

std::string encodedStringWithContextObject(const LogContext& context) { return context.encoded(); }

std::string encodedStringWithContextArray(const LogContexts& contexts, bool insertSpaces) {
  std::string joined;
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    if (i > 0) joined += insertSpaces ? ", " : ",";
    joined += contexts[i].encoded();
  }
  return joined;
}

std::string stringWithLogMessage(std::optional<std::string_view> message, const LogContexts& contexts,
                                 bool encodeContexts) {
  std::string text;
  // An absent message and an empty one get different placeholders, so a log line shows which of
  // them the caller passed.
  if (!message) {
    text = "(Message was nil)";
  } else if (message->empty()) {
    text = "(Message was empty)";
  } else {
    text = std::string(*message);
  }
  if (contexts.empty()) return text;
  if (encodeContexts) return text + ": " + encodedStringWithContextArray(contexts, true);
  text += ": ";
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    if (i > 0) text += ", ";
    text += contexts[i].description();
  }
  return text;
}

std::string formattedMessageCode(std::int64_t code) {
  std::array<char, 48> buffer{};
  // Zero padding sets a minimum width, not a maximum: 42 ends in "000042", while a seven-digit
  // code is written whole.
  std::snprintf(buffer.data(), buffer.size(), "%s%06" PRId64, kMessageCodePrefix.data(), code);
  return buffer.data();
}

}  // namespace measurement::monitor_format
