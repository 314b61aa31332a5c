#pragma once

#include "measurement/foundation/APMFilterResult.h"

#include "measurement/wire/APMPBMessages.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The stored evaluation state of one audience and the pure steps that change
// it: testing and writing one filter's bits, clearing session-scoped filters,
// and what one audience becomes when it is handed to a bundle. Nothing here
// touches the database or logs; the evaluator wraps these steps.
//
// Bit layout: filter f is bit f % 64 of word f / 64 in both `status` (the
// filter has been evaluated) and `results` (its result is true).
namespace measurement {

// Filter IDs above this have no bit: audience definitions allow at most 100
// filters, and a larger ID read from a damaged store must not make the
// arrays huge.
inline constexpr std::int32_t kMaxAudienceFilterID = 64 * 1024 - 1;

struct DynamicFilterTimestamp {
  std::int32_t filterID = 0;
  std::int64_t timestamp = 0;  // whole seconds since 1970
  bool operator==(const DynamicFilterTimestamp&) const = default;
};

struct SequenceFilterTimestamps {
  std::int32_t filterID = 0;
  std::vector<std::int64_t> evalTimestamps;  // whole seconds since 1970
  bool operator==(const SequenceFilterTimestamps&) const = default;
};

// The ResultData message in plain form. Absent numbers read as 0.
struct AudienceResultData {
  std::vector<std::uint64_t> status;
  std::vector<std::uint64_t> results;
  std::vector<DynamicFilterTimestamp> dynamicTimestamps;
  std::vector<SequenceFilterTimestamps> sequenceTimestamps;

  // Nothing for bytes that do not decode; no bytes give empty data.
  static std::optional<AudienceResultData> decode(std::span<const std::uint8_t> bytes);
  static AudienceResultData fromMessage(const APMPBResultData& message);
  APMPBResultData message() const;
  std::vector<std::uint8_t> encode() const;

  // Some status word is non-zero.
  bool hasStatus() const;

  bool operator==(const AudienceResultData&) const = default;
};

// Whether the ID has a bit at all (0 to kMaxAudienceFilterID).
bool hasFilterBit(std::int32_t filterID);
// Whether the filter's bit is set; false for a word beyond `words` and for
// an ID that has no bit.
bool isFilterBitSet(const std::vector<std::uint64_t>& words, std::int32_t filterID);
// Evaluated and true: the bit is set in both arrays.
bool isFilterTrue(const AudienceResultData& data, std::int32_t filterID);
// Marks the filter evaluated with `result`. Both arrays are first padded with
// zero words to the longer one's length and to the filter's word. An ID
// without a bit changes nothing.
void setFilterResult(AudienceResultData& data, std::int32_t filterID, bool result);

// Forgets the given filters: clears their bits where the arrays reach and
// drops their timestamps. Answers whether anything changed.
bool clearFilters(AudienceResultData& data, std::span<const std::int32_t> filterIDs);

// What a stored result becomes at session start, when `filterIDs` are the
// audience's session-scoped filters.
struct SessionClearing {
  enum class Action { Keep, Store, Delete };
  Action action = Action::Keep;
  // For Store: current = the cleared data, previous = the current data
  // before clearing.
  std::optional<APMFilterResult> result;
};
// A result whose current data does not decode, or that the clearing does
// not change, is kept as it is; one left without any status bit is deleted.
SessionClearing clearedAtSessionStart(const APMFilterResult& stored,
                                      std::span<const std::int32_t> filterIDs);

// One audience as a bundle carries it, and the row stored after it.
struct BundledAudience {
  std::int32_t audienceID = 0;
  AudienceResultData current;
  // Only when it differs from the current data.
  std::optional<AudienceResultData> previous;
  // Nothing was handed to a bundle for the audience before.
  bool newAudience = false;
  // current = the data sent, previous = the current data as it was stored.
  APMFilterResult stored{0, {}, {}};

  APMPBAudienceLeafFilterResult leafFilterResult() const;
};

// Why an audience is left out of a bundle.
enum class BundleSkip {
  None,
  NoCurrentData,  // empty or undecodable current data
  NoStatus,       // no status bit set
};

// The audience as the next bundle carries it. An audience sent before whose
// data is unchanged goes without previous data, its first sequence entry cut
// to its last timestamp; a changed one goes with the previous data (when
// that decodes). Nothing, with `skip` set, when it is left out.
std::optional<BundledAudience> bundledAudience(const APMFilterResult& stored, BundleSkip* skip);

// A double of seconds as the wire's whole seconds: truncated, NaN as 0,
// saturated at the 64-bit range.
std::int64_t wholeSeconds(double seconds);

}  // namespace measurement
