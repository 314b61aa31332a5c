#pragma once

#include "platform/foundation/Result.h"

#include <cstdint>
#include <span>
#include <vector>

namespace platform {

// The gzip format (RFC 1952) over zlib. Each answers the bytes, or an Error
// saying why there are none: an empty result is never a success.
Result<std::vector<std::uint8_t>> dul_dataByGzippingData(std::span<const std::uint8_t> data);
// Inflates exactly one gzip member; anything after it is refused.
Result<std::vector<std::uint8_t>> dul_dataByInflatingGzippedData(
    std::span<const std::uint8_t> data);

}  // namespace platform
