/*
 * Builds a raw event record only from a present event and a row ID of zero or more. Other input is
 * logged under a code of its own and answered with an empty optional, so callers must test the
 * result before using it.
 */
#include "measurement/foundation/APMRawEventData.h"

#include "ValueLog.h"

namespace measurement {
namespace {
constexpr std::int64_t kCodeNoEvent = 28000;
constexpr std::int64_t kCodeNegativeRowID = 28001;
constexpr std::string_view kNoEvent = "Failed to create raw event data. Received invalid raw event.";
constexpr std::string_view kNegativeRowID = "Failed to create raw event data. Received invalid row ID. Row ID";
}  // namespace

std::optional<APMRawEventData> APMRawEventData::initWithRawEvent(const std::optional<APMEvent>& rawEvent,
                                                                 std::int64_t rowID,
                                                                 std::int64_t metadataFingerprint) {
  if (!rawEvent) {
    value_log::log(4, kCodeNoEvent, kNoEvent);
    return std::nullopt;
  }
  // Row ID 0 passes and -1 is refused, with the refused ID added to the log entry.
  if (rowID < 0) {
    value_log::log(4, kCodeNegativeRowID, kNegativeRowID, {LogContext(rowID)});
    return std::nullopt;
  }
  return APMRawEventData(*rawEvent, rowID, metadataFingerprint);
}

}  // namespace measurement
