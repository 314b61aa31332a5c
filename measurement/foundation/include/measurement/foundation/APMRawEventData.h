#pragma once

#include "measurement/foundation/APMEvent.h"

#include <cstdint>
#include <optional>

namespace measurement {

// An event read back from the event table, with its row ID and the
// fingerprint of the metadata row it belongs to.
class APMRawEventData {
 public:
  // Nothing (logged) without an event or with a negative row ID.
  static std::optional<APMRawEventData> initWithRawEvent(const std::optional<APMEvent>& rawEvent,
                                                         std::int64_t rowID, std::int64_t metadataFingerprint);

  const APMEvent& rawEvent() const { return rawEvent_; }
  std::int64_t rowID() const { return rowID_; }
  std::int64_t metadataFingerprint() const { return metadataFingerprint_; }

 private:
  APMRawEventData(APMEvent rawEvent, std::int64_t rowID, std::int64_t metadataFingerprint)
      : rawEvent_(std::move(rawEvent)), rowID_(rowID), metadataFingerprint_(metadataFingerprint) {}

  APMEvent rawEvent_;
  std::int64_t rowID_;
  std::int64_t metadataFingerprint_;
};

}  // namespace measurement
