/*
 * Turns audience evaluation results from stored protobuf bytes into plain data and back, edits
 * them filter by filter, and prepares them for a bundle. A filter is one bit in two parallel word
 * arrays: the status bit says that a result is held, and the results bit says whether it is true.
 * Session clearing and bundling both decode the stored current bytes, change the decoded copy,
 * encode it again and hand the old current bytes along in the new APMFilterResult. The bit helpers
 * take raw filter IDs and check their range before touching a word.
 */
#include "measurement/config/APMAudienceResults.h"

#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/NANOMessage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace measurement {

namespace {

constexpr std::size_t kBitsPerWord = 64;

// Reads a repeated number field; an absent field gives an empty vector. Objects that are not
// numbers are skipped, so the result can be shorter than the field.
template <class Integer>
std::vector<Integer> numbers(const NANOMessageBase& message, std::int32_t field) {
  std::vector<Integer> values;
  if (auto objects = apmProtoGetArray(message, field, nullptr)) {
    values.reserve(objects->size());
    for (const NANOObject& object : *objects) {
      if (const auto* number = std::get_if<NANONumber>(&object)) {
        // Status and result words are read unsigned so that bit 63 survives, while timestamps are
        // read signed.
        if constexpr (std::is_same_v<Integer, std::uint64_t>) {
          values.push_back(number->unsignedLongLongValue());
        } else {
          values.push_back(number->longLongValue());
        }
      }
    }
  }
  return values;
}

template <class Integer>
void setNumbers(NANOMessageBase& message, std::int32_t field, const std::vector<Integer>& values) {
  // An empty vector leaves the field unset, which numbers() reads back as empty, so a round trip
  // keeps the value.
  if (values.empty()) return;
  std::vector<NANOObject> objects;
  objects.reserve(values.size());
  for (Integer value : values) objects.emplace_back(NANONumber(value));
  apmProtoSetArray(message, field, objects);
}

// Callers check hasFilterBit first: a negative ID would become a huge index in the cast. Filter 70
// lies in word 70 / 64 = 1.
std::size_t wordOf(std::int32_t filterID) {
  return static_cast<std::size_t>(filterID) / kBitsPerWord;
}

// The 1 is 64 bits wide before the shift, since shifting a 32-bit value by 32 or more is
// undefined. Filter 70 gives 70 % 64 = 6, so the mask is 0x40.
std::uint64_t maskOf(std::int32_t filterID) {
  return std::uint64_t{1} << (static_cast<std::size_t>(filterID) % kBitsPerWord);
}

}  // namespace

// Cuts toward zero, so 1.9 becomes 1 and -1.9 becomes -1; NaN becomes 0. The range is tested first
// because casting an out-of-range double to an integer is undefined.
std::int64_t wholeSeconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  // 2^63 is exact as a double; anything at or past it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (seconds >= kLimit) return std::numeric_limits<std::int64_t>::max();
  // The comparison is strict because -2^63 itself fits in an int64 and can be cast.
  if (seconds < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(seconds);
}

// --- AudienceResultData ---

std::optional<AudienceResultData> AudienceResultData::decode(std::span<const std::uint8_t> bytes) {
  auto message = APMPBResultData::initWithBuffer(bytes);
  if (!message) return std::nullopt;
  return fromMessage(*message);
}

AudienceResultData AudienceResultData::fromMessage(const APMPBResultData& message) {
  AudienceResultData data;
  data.status = numbers<std::uint64_t>(message, APMPBResultData::kStatus);
  data.results = numbers<std::uint64_t>(message, APMPBResultData::kResults);
  for (const auto& entry : apmProtoGetMessageArray<APMPBDynamicFilterResultTimestamp>(
           message, APMPBResultData::kDynamicFilterTimestamps)) {
    data.dynamicTimestamps.push_back(
        {apmProtoGetInt32(entry, APMPBDynamicFilterResultTimestamp::kFilterId),
         apmProtoGetInt64(entry, APMPBDynamicFilterResultTimestamp::kEvalTimestamp)});
  }
  for (const auto& entry : apmProtoGetMessageArray<APMPBSequenceFilterResultTimestamp>(
           message, APMPBResultData::kSequenceFilterTimestamps)) {
    data.sequenceTimestamps.push_back(
        {apmProtoGetInt32(entry, APMPBSequenceFilterResultTimestamp::kFilterId),
         numbers<std::int64_t>(entry, APMPBSequenceFilterResultTimestamp::kEvalTimestamps)});
  }
  return data;
}

APMPBResultData AudienceResultData::message() const {
  APMPBResultData message;
  setNumbers(message, APMPBResultData::kStatus, status);
  setNumbers(message, APMPBResultData::kResults, results);
  for (const auto& entry : dynamicTimestamps) {
    APMPBDynamicFilterResultTimestamp timestamp;
    apmProtoSetInt32(timestamp, APMPBDynamicFilterResultTimestamp::kFilterId, entry.filterID);
    apmProtoSetInt64(timestamp, APMPBDynamicFilterResultTimestamp::kEvalTimestamp, entry.timestamp);
    apmProtoAddMessage(message, APMPBResultData::kDynamicFilterTimestamps, std::move(timestamp));
  }
  for (const auto& entry : sequenceTimestamps) {
    APMPBSequenceFilterResultTimestamp timestamps;
    apmProtoSetInt32(timestamps, APMPBSequenceFilterResultTimestamp::kFilterId, entry.filterID);
    setNumbers(timestamps, APMPBSequenceFilterResultTimestamp::kEvalTimestamps,
               entry.evalTimestamps);
    apmProtoAddMessage(message, APMPBResultData::kSequenceFilterTimestamps, std::move(timestamps));
  }
  return message;
}

std::vector<std::uint8_t> AudienceResultData::encode() const {
  return message().protoBuffer().value_or(std::vector<std::uint8_t>{});
}

// Looks for a set bit, not for words: both an empty vector and {0, 0} count as no status.
bool AudienceResultData::hasStatus() const {
  return std::any_of(status.begin(), status.end(), [](std::uint64_t word) { return word != 0; });
}

// --- Bits ---

bool hasFilterBit(std::int32_t filterID) {
  return filterID >= 0 && filterID <= kMaxAudienceFilterID;
}

// A filter beyond the last word reads as unset, so short arrays need no padding before they are
// asked.
bool isFilterBitSet(const std::vector<std::uint64_t>& words, std::int32_t filterID) {
  if (!hasFilterBit(filterID) || wordOf(filterID) >= words.size()) return false;
  return (words[wordOf(filterID)] & maskOf(filterID)) != 0;
}

bool isFilterTrue(const AudienceResultData& data, std::int32_t filterID) {
  return isFilterBitSet(data.status, filterID) && isFilterBitSet(data.results, filterID);
}

// Records that the filter was evaluated and with which result. An ID out of range is ignored.
void setFilterResult(AudienceResultData& data, std::int32_t filterID, bool result) {
  if (!hasFilterBit(filterID)) return;
  // Both arrays grow to one length that covers the filter and never shrink. With one word in each,
  // filter 70 needs 1 + 1 = 2 words, so both become two words long.
  const std::size_t length =
      std::max({data.status.size(), data.results.size(), wordOf(filterID) + 1});
  data.status.resize(length, 0);
  data.results.resize(length, 0);
  data.status[wordOf(filterID)] |= maskOf(filterID);
  if (result) {
    data.results[wordOf(filterID)] |= maskOf(filterID);
  } else {
    // A false result must also erase an earlier true one; the status bit stays set, which tells
    // false apart from not evaluated.
    data.results[wordOf(filterID)] &= ~maskOf(filterID);
  }
}

// Forgets the listed filters, both bits and timestamps, and returns whether anything was really
// removed. The word arrays keep their length, so a cleared word stays behind as 0.
bool clearFilters(AudienceResultData& data, std::span<const std::int32_t> filterIDs) {
  bool changed = false;
  auto clearBit = [&](std::vector<std::uint64_t>& words, std::int32_t filterID) {
    if (!isFilterBitSet(words, filterID)) return;
    words[wordOf(filterID)] &= ~maskOf(filterID);
    changed = true;
  };
  auto listed = [&](std::int32_t filterID) {
    return std::find(filterIDs.begin(), filterIDs.end(), filterID) != filterIDs.end();
  };
  for (std::int32_t filterID : filterIDs) {
    clearBit(data.status, filterID);
    clearBit(data.results, filterID);
  }
  // Timestamps are matched by plain ID, so an entry goes even when its filter had no bit set.
  changed |= std::erase_if(data.dynamicTimestamps,
                           [&](const auto& entry) { return listed(entry.filterID); }) > 0;
  changed |= std::erase_if(data.sequenceTimestamps,
                           [&](const auto& entry) { return listed(entry.filterID); }) > 0;
  return changed;
}

SessionClearing clearedAtSessionStart(const APMFilterResult& stored,
                                      std::span<const std::int32_t> filterIDs) {
  auto data = AudienceResultData::decode(stored.currentResults());
  // Undecodable bytes and a clearing that removed nothing both give the default value, with no new
  // row to store.
  if (!data || !clearFilters(*data, filterIDs)) return {};
  // Once no status bit is left the row holds no result worth keeping, so the caller is told to
  // delete it rather than store it.
  if (!data->hasStatus()) return {SessionClearing::Action::Delete, std::nullopt};
  return {SessionClearing::Action::Store,
          APMFilterResult(stored.audienceID(), data->encode(), stored.currentResults())};
}

// --- Bundling ---

APMPBAudienceLeafFilterResult BundledAudience::leafFilterResult() const {
  APMPBAudienceLeafFilterResult leaf;
  apmProtoSetInt32(leaf, APMPBAudienceLeafFilterResult::kAudienceId, audienceID);
  apmProtoSetMessage(leaf, APMPBAudienceLeafFilterResult::kCurrentData, current.message());
  if (previous) {
    apmProtoSetMessage(leaf, APMPBAudienceLeafFilterResult::kPreviousData, previous->message());
  }
  apmProtoSetBool(leaf, APMPBAudienceLeafFilterResult::kNewAudience, newAudience);
  return leaf;
}

// Builds the bundle form of one stored row, or returns nothing and reports the reason through
// skip, which may be null.
std::optional<BundledAudience> bundledAudience(const APMFilterResult& stored, BundleSkip* skip) {
  auto leaveOut = [&](BundleSkip reason) -> std::optional<BundledAudience> {
    if (skip) *skip = reason;
    return std::nullopt;
  };
  std::optional<AudienceResultData> current;
  if (!stored.currentResults().empty()) current = AudienceResultData::decode(stored.currentResults());
  if (!current) return leaveOut(BundleSkip::NoCurrentData);
  if (!current->hasStatus()) return leaveOut(BundleSkip::NoStatus);
  if (skip) *skip = BundleSkip::None;

  BundledAudience bundled;
  bundled.audienceID = stored.audienceID();
  // An audience is new when no previous bytes are stored. Bytes that are there but cannot be
  // decoded leave it not new and without previous data.
  bundled.newAudience = stored.previousResults().empty();
  if (!bundled.newAudience) {
    auto previous = AudienceResultData::decode(stored.previousResults());
    // Both sides are encoded again before the comparison, so they are compared in the form this
    // code writes, not as the bytes happened to be stored.
    if (previous && previous->encode() == current->encode()) {
      // Unchanged since the last bundle: the server already has the older
      // sequence timestamps, so only the latest of the first entry is kept.
      if (!current->sequenceTimestamps.empty()) {
        auto& first = current->sequenceTimestamps.front().evalTimestamps;
        // Timestamps {100, 200, 300} become {300}; a list of one or none stays as it is.
        if (first.size() >= 2) first.erase(first.begin(), first.end() - 1);
      }
    } else {
      bundled.previous = std::move(previous);
    }
  }
  // Must come before the move below, which empties current. The encoding already has the trimmed
  // timestamps.
  bundled.stored = APMFilterResult(stored.audienceID(), current->encode(), stored.currentResults());
  bundled.current = std::move(*current);
  return bundled;
}

}  // namespace measurement
