#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "measurement/wire/NANOMessageInfo.h"
#include "measurement/wire/NANOMessageType.h"

// Encoding and decoding of wire messages, one codec for every message type,
// driven by the type's table and nanopb's descriptor. Fields travel in
// ascending tag order; absent fields and empty repeated fields are not
// written; repeated integers are written one tag per value and read packed or
// not. Both functions run on the calling thread and keep no state.
namespace measurement {

// Longest string or bytes value, single or repeated element, that decodes.
inline constexpr std::size_t kNANOMaxStringLength = 1048576;
// Deepest nesting that decodes; the top-level message is level 1.
inline constexpr int kNANOMaxNestingDepth = 100;

// Decodes `bytes` as one message of `type`. Empty input is an empty message.
// The first occurrence of a single string field wins; unknown tags are
// skipped. Malformed input, a string over the limit or nesting over the limit
// writes its lines to the wire log and answers nothing; nothing of a failed
// decode is kept.
std::optional<NANOMessageInfo> apmProtoDecodeMessage(const NANOMessageType& type,
                                                     std::span<const uint8_t> bytes);

// Encodes `info`; an empty message answers empty bytes. Answers nothing when
// the message cannot be encoded (a repeated field without its array, a type
// without wire form, or more than 2 GiB of output).
std::optional<std::vector<uint8_t>> apmProtoEncodeMessage(const NANOMessageInfo& info);

}  // namespace measurement
